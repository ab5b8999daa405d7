// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dialogcontroller.h"
#include "profile.h"

#include <functional>
#include <optional>
#include <QAbstractListModel>

namespace tolvan::client {
class Query;
}

namespace tolvan::windows {

/// The pictures the display picture window lists: the eleven default pictures with their
/// captions, then the user's uploads with their file names.
class DisplayPictureList : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the display picture window")
public:
    enum Role
    {
        AddressRole = Qt::UserRole + 1,
        CaptionRole,
        SourceRole,
        UploadedRole
    };

    struct Entry
    {
        QString address;
        QString caption;
        QString source; // what a view loads
        bool uploaded = false;
    };

    /// The default pictures, in list order: {address, caption}.
    static const QList<std::pair<QString, QString>> &defaults();
    static QString firstDefault() { return defaults().front().first; }

    explicit DisplayPictureList(QObject *parent = nullptr);

    /// The uploads as the service lists them (`pictureUrl`, `fileName`); `baseUrl` the service's.
    void setUploads(const QJsonArray &pictures, const QString &baseUrl);
    const QList<Entry> &entries() const { return m_entries; }
    /// The row of the entry with that address; -1 for none.
    Q_INVOKABLE int indexOf(const QString &address) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<Entry> m_entries;
};

/// "My Display Picture" (`profile-picture-upload`): choose a default picture, one of the user's
/// uploads, or a new file, and make it the display picture; or remove it.
///
/// The selection starts at the user's current picture as soon as the user is known (the first
/// default until then, or when the user has none) and follows the user until the user picks an
/// entry or a file. "OK" uploads a chosen file, else stores a selection that differs from the
/// current picture, else only closes; each closes the window once it succeeds. While an upload,
/// set or remove runs, no button works and "OK" reads "Uploading..." (a file is pending) or
/// "Saving...". A failure stays in the error box and leaves the window and the selection as
/// they are.
class DisplayPictureDialog : public DialogController
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvan::windows::DisplayPictureList *pictures READ pictures CONSTANT)
    /// The uploads are still loading: the list shows "Loading...".
    Q_PROPERTY(bool picturesLoading READ picturesLoading NOTIFY picturesChanged)
    Q_PROPERTY(QString selection READ selection NOTIFY selectionChanged)
    Q_PROPERTY(QString previewSource READ previewSource NOTIFY selectionChanged)
    Q_PROPERTY(bool hasPendingFile READ hasPendingFile NOTIFY selectionChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString okText READ okText NOTIFY stateChanged)
    Q_PROPERTY(bool removeEnabled READ removeEnabled NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
public:
    using FileChooser = std::function<QString()>;

    explicit DisplayPictureDialog(QObject *parent = nullptr);
    ~DisplayPictureDialog() override;

    DisplayPictureList *pictures() { return &m_pictures; }
    bool picturesLoading() const;
    QString selection() const { return m_selection; }
    QString previewSource() const;
    bool hasPendingFile() const { return m_pending.has_value(); }
    bool busy() const { return m_running != Running::None; }
    QString okText() const;
    /// Only while the user has a display picture and nothing runs.
    bool removeEnabled() const;
    QString error() const;
    /// The user's display picture address as the service has it; empty for none.
    QString currentPicture() const;

    /// "Browse...": the file chooser, then `chooseFile` with its answer.
    Q_INVOKABLE void browse();
    /// A file from the chooser: taken as the pending file and selection when it is an image of
    /// at most 5 MiB, else ignored without a word (false).
    Q_INVOKABLE bool chooseFile(const QString &path);
    Q_INVOKABLE void selectEntry(const QString &address);
    Q_INVOKABLE void ok();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void remove();

    /// Replaces the system file chooser (tests); it answers a path or nothing.
    void setFileChooser(FileChooser chooser) { m_chooser = std::move(chooser); }

signals:
    void picturesChanged();
    void selectionChanged();
    void stateChanged();

protected:
    void started() override;

private:
    enum class Running
    {
        None,
        Upload,
        Set,
        Remove
    };
    void onUser();
    void setRunning(Running running);
    void setSelection(const QString &address);

    Profile *m_profile = nullptr;
    client::Query *m_user = nullptr;
    client::Query *m_uploads = nullptr;
    DisplayPictureList m_pictures;
    QString m_selection;
    bool m_userChose = false;
    std::optional<PictureFile> m_pending;
    Running m_running = Running::None;
    std::optional<QString> m_uploadError, m_setError, m_removeError;
    FileChooser m_chooser;
};

} // namespace tolvan::windows
