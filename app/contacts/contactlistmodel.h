// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QtQml/qqmlregistration.h>

namespace tolvan::windows {

/// How statuses look: the user's own statuses in menu order with their labels and dots, and the
/// dots of contact rows.
class StatusLook
{
public:
    struct Entry
    {
        QString value;
        QString label;
        QColor dot;
    };
    /// The seven statuses a user can choose, in menu order.
    static const QList<Entry> &ownStatuses();
    /// The menu entry for a status; an unknown value shows as the last entry ("Appear Offline").
    static Entry ownStatus(const QString &value);
    /// The dot of a contact row: green, orange or red for online, away and busy; grey otherwise.
    static QColor contactDot(const QString &presence);
    /// Online, away and busy count as available and list a contact under "Online".
    static bool isAvailable(const QString &presence);
    static QColor grey() { return QColor(0x99, 0xA1, 0xAF); }
};

/// Everything the contact list is drawn from, as the caches hold it.
struct ContactListSources
{
    QJsonArray accepted;     // Contact records with status "accepted"
    QJsonArray blocked;      // Contact records with status "blocked"
    QJsonArray requests;     // ContactRequest records
    QJsonArray groups;       // ContactGroup records
    QJsonObject memberships; // group id → [contact id]
    QJsonArray bots;         // Bot records
    QJsonObject unread;      // sender user id → count
    /// A list the screen waits for is still loading for the first time.
    bool loading = false;
};

/// A custom group's place among the custom groups, in pixels from the first group's header.
struct GroupExtent
{
    QString groupId;
    double top = 0;
    double height = 0;
    double centre() const { return top + height / 2; }
};

/// The contact list flattened into rows: section headers, contact, bot and request rows, the
/// "Online" section's empty text and the rule under the requests. Sections, in order: pending
/// requests (when any), "Online" (always), "Tolvans" (when there are bots), the custom groups in
/// display order (always, even when empty), "Offline" (always), "Blocked" (when any).
///
/// A contact who is online, away or busy is listed under "Online", every other status under
/// "Offline"; a grouped contact is listed in each of its groups as well. A collapsed section shows
/// only its header, except "Online" while nobody is available: then it is drawn open and cannot be
/// collapsed. Updates keep rows that stay (by identity) and move, insert or remove the rest, so
/// views keep their place.
///
/// Roles: kind ("header", "contact", "bot", "request", "empty", "rule"), key, section, title,
/// count, collapsed, collapsible, groupId (custom groups: header and member rows), isCustomGroup,
/// contactId (relationship id), userId, name, email, personalMessage, pictureUrl, initial,
/// presence, dotColor, unread, blocked, hasAvatar (bots drawn with the generated face),
/// requestId, busy, error, text (empty text), rowHeight, dragOffset, dragging.
class ContactListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the contact list")
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool allOffline READ allOffline NOTIFY summaryChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role
    {
        KindRole = Qt::UserRole + 1,
        KeyRole,
        SectionRole,
        TitleRole,
        CountRole,
        CollapsedRole,
        CollapsibleRole,
        GroupIdRole,
        IsCustomGroupRole,
        ContactIdRole,
        UserIdRole,
        NameRole,
        EmailRole,
        PersonalMessageRole,
        PictureUrlRole,
        InitialRole,
        PresenceRole,
        DotColorRole,
        UnreadRole,
        BlockedRole,
        HasAvatarRole,
        RequestIdRole,
        BusyRole,
        ErrorRole,
        TextRole,
        RowHeightRole,
        DragOffsetRole,
        DraggingRole,
    };
    Q_ENUM(Role)

    enum Kind
    {
        Header,
        ContactRow,
        BotRow,
        RequestRow,
        EmptyText,
        Rule
    };

    static constexpr double kHeaderHeight = 44;
    static constexpr double kContactHeight = 40;
    static constexpr double kEmptyHeight = 34;
    static constexpr double kRuleHeight = 9;
    static constexpr double kRequestHeight = 84;

    static inline const QString kPendingKey = QStringLiteral("_pending-invites");
    static inline const QString kOnlineKey = QStringLiteral("online");
    static inline const QString kBotsKey = QStringLiteral("bots");
    static inline const QString kOfflineKey = QStringLiteral("offline");
    static inline const QString kBlockedKey = QStringLiteral("blocked");

    explicit ContactListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setSources(const ContactListSources &sources);
    const ContactListSources &sources() const { return m_sources; }
    /// Where relative picture addresses ("/uploads/…") are fetched from.
    void setServiceBaseUrl(const QString &url);

    bool loading() const { return m_sources.loading; }
    bool allOffline() const { return m_allOffline; }

    Q_INVOKABLE void toggleSection(const QString &key);
    Q_INVOKABLE bool isCollapsed(const QString &key) const { return m_collapsed.contains(key); }

    /// A request card's state: a request under way hides its links; the last failure shows.
    void setRequestBusy(const QString &requestId, bool busy);
    void setRequestError(const QString &requestId, const QString &error);

    /// The custom groups as drawn now, in display order, measured from the first group's header.
    QList<GroupExtent> groupExtents() const;
    /// Custom group ids in display order.
    QStringList groupOrder() const;
    /// The vertical offsets of groups while one is dragged (empty: no drag).
    void setDragState(const QString &draggedGroupId, const QHash<QString, double> &offsets);

    /// The accepted contact whose contact user has that id, else an empty object.
    QJsonObject acceptedContactOfUser(const QString &userId) const;
    QJsonObject botOfId(const QString &botId) const;

    /// Display name, else username.
    static QString nameOf(const QJsonObject &user);
    /// A picture address as a source for the view: bundled pictures from the resources, service
    /// paths from the service, web addresses as they are; empty when there is nothing to show.
    static QString pictureSource(const QString &address, const QString &baseUrl);

signals:
    void loadingChanged();
    void summaryChanged();
    void countChanged();

private:
    struct Row
    {
        Kind kind = Header;
        QString key;
        QString section;
        QString title;
        int count = 0;
        bool collapsed = false;
        bool collapsible = true;
        bool customGroup = false;
        QString groupId;
        QJsonObject record; // the contact, bot or request
        QString text;
        bool unread = false;
        bool blocked = false;
        bool busy = false;
        QString error;
        bool operator==(const Row &o) const = default;
    };

    void rebuild();
    QList<Row> derive() const;
    void sync(const QList<Row> &next);
    static double heightOf(const Row &row);

    ContactListSources m_sources;
    QString m_baseUrl;
    QSet<QString> m_collapsed;
    QHash<QString, bool> m_requestBusy;
    QHash<QString, QString> m_requestError;
    QList<Row> m_rows;
    bool m_allOffline = true;
    QString m_dragged;
    QHash<QString, double> m_dragOffsets;
};

} // namespace tolvan::windows
