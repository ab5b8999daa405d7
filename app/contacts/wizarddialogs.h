// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dialogcontroller.h"

#include <QAbstractListModel>
#include <QJsonArray>
#include <QSet>
#include <QStringList>

namespace tolvan::client {
class ContactGroups;
class Contacts;
}

namespace tolvan::windows {

/// "Add a Contact": the contact's e-mail address, then what became of the request. An address of
/// the wrong form sends nothing and leaves the outcome page empty; the service's "User with this
/// email not found" and "Contact already exists" get their own sentences, any other failure is
/// shown as it is in the pale red box.
class AddContactDialog : public WizardDialog
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    /// The outcome page's sentence (empty when nothing was sent or the request failed otherwise).
    Q_PROPERTY(QString outcomeText READ outcomeText NOTIFY outcomeChanged)
    /// A failure without a sentence of its own, for the pale red box.
    Q_PROPERTY(QString errorText READ errorText NOTIFY outcomeChanged)
    Q_PROPERTY(bool succeeded READ succeeded NOTIFY outcomeChanged)
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
    Q_PROPERTY(QStringList examples READ examples CONSTANT)
public:
    explicit AddContactDialog(QObject *parent = nullptr) : WizardDialog(parent) {}

    QString email() const { return m_email; }
    void setEmail(const QString &email);
    QString outcomeText() const;
    QString errorText() const;
    bool succeeded() const { return m_outcome == Outcome::Sent; }
    static QString placeholder() { return QStringLiteral("someone@example.com"); }
    static QStringList examples()
    {
        return {QStringLiteral("jordan@example.com"), QStringLiteral("sam.lee@example.net"),
                QStringLiteral("pat_42@example.org")};
    }

signals:
    void emailChanged();
    void outcomeChanged();

protected:
    void started() override;
    bool inputReady() const override { return !m_email.trimmed().isEmpty(); }
    void runAction() override;

private:
    enum class Outcome { None, Sent, Failed };
    void setOutcome(Outcome outcome, const QString &error = {});

    client::Contacts *m_contacts = nullptr;
    QString m_email;
    Outcome m_outcome = Outcome::None;
    QString m_error;
};

/// "Create a New Group": a name of at most 50 characters, then what became of it. Success sends
/// the new group to every window. Enter in the field acts as "Next" even with an empty name, which
/// sends nothing and shows an empty outcome page.
class AddGroupDialog : public WizardDialog
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(int maxLength READ maxLength CONSTANT)
    Q_PROPERTY(QString outcomeText READ outcomeText NOTIFY outcomeChanged)
    Q_PROPERTY(bool succeeded READ succeeded NOTIFY outcomeChanged)
public:
    explicit AddGroupDialog(QObject *parent = nullptr) : WizardDialog(parent) {}

    static constexpr int kMaxLength = 50;
    static int maxLength() { return kMaxLength; }

    QString name() const { return m_name; }
    /// An edit that would make the name longer than 50 characters is ignored.
    void setName(const QString &name);
    QString outcomeText() const;
    bool succeeded() const { return m_outcome == Outcome::Created; }

    /// Enter in the name field.
    Q_INVOKABLE void submitFromField();

signals:
    void nameChanged();
    void outcomeChanged();

protected:
    void started() override;
    bool inputReady() const override { return !m_name.trimmed().isEmpty(); }
    void runAction() override;

private:
    enum class Outcome { None, Created, Failed };
    void setOutcome(Outcome outcome, const QString &error = {});

    client::ContactGroups *m_groups = nullptr;
    QString m_name;
    Outcome m_outcome = Outcome::None;
    QString m_error;
};

/// The groups of the "Add to Group" dialog with the ones chosen for the contact, in display
/// order. Roles: groupId, name, chosen.
class GroupChoiceModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the Add to Group dialog")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role { GroupIdRole = Qt::UserRole + 1, NameRole, ChosenRole };

    explicit GroupChoiceModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setGroups(const QJsonArray &groups);
    void setChosen(const QSet<QString> &groupIds);
    Q_INVOKABLE void toggle(int row);
    /// The chosen groups in display order (only groups that are listed).
    QStringList chosenIds() const;

signals:
    void countChanged();

private:
    struct Row
    {
        QString id;
        QString name;
    };
    QList<Row> m_rows;
    QSet<QString> m_chosen;
};

/// "Add to Group": which of the user's groups the contact (`contactId`, shown as `contactName`)
/// is in. The choice starts from the memberships and follows them whenever they change; "Next"
/// makes the contact a member of exactly the chosen groups (none at all takes it out of every
/// group) and tells every window that the groups changed. "Next" waits until the groups and the
/// memberships have loaded.
class AddToGroupDialog : public WizardDialog
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString contactId READ contactId NOTIFY contactChanged)
    Q_PROPERTY(QString contactName READ contactName NOTIFY contactChanged)
    Q_PROPERTY(tolvan::windows::GroupChoiceModel *choices READ choices CONSTANT)
    Q_PROPERTY(bool groupsLoading READ groupsLoading NOTIFY groupsStateChanged)
    /// The outcome page's sentence; `failed` tells it is an error.
    Q_PROPERTY(QString outcomeText READ outcomeText NOTIFY outcomeChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY outcomeChanged)
public:
    explicit AddToGroupDialog(QObject *parent = nullptr);

    QString contactId() const { return m_contactId; }
    QString contactName() const { return m_contactName; }
    GroupChoiceModel *choices() const { return m_choices; }
    bool groupsLoading() const;
    QString outcomeText() const { return m_outcomeText; }
    bool failed() const { return m_failed; }

    Q_INVOKABLE void toggle(int row) { m_choices->toggle(row); }

signals:
    void contactChanged();
    void groupsStateChanged();
    void outcomeChanged();

protected:
    void started() override;
    /// Not before the groups and the memberships are known: "Next" sends the whole choice, and a
    /// choice made from nothing would take the contact out of every group.
    bool inputReady() const override;
    void runAction() override;

private:
    void onGroups();
    void onMemberships();

    client::ContactGroups *m_groups = nullptr;
    GroupChoiceModel *m_choices = nullptr;
    QString m_contactId;
    QString m_contactName;
    QString m_outcomeText;
    bool m_failed = false;
};

} // namespace tolvan::windows
