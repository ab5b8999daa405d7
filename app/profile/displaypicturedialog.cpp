// SPDX-License-Identifier: GPL-3.0-or-later
#include "displaypicturedialog.h"

#include "apiclient.h"
#include "clientcore.h"
#include "contactlistmodel.h"
#include "query.h"
#include "servicepictures.h"
#include "session.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QUrl>

namespace tolvan::windows {

// --- DisplayPictureList ---

const QList<std::pair<QString, QString>> &DisplayPictureList::defaults()
{
    // The lambda runs once, on the first call, and the function-local static keeps its result.
    // Each key becomes a resource path paired with its caption, e.g. "friendly_dog" becomes
    // "/default-profile-pictures/friendly_dog.png". This order is the list order, and firstDefault
    // takes its front.
    static const QList<std::pair<QString, QString>> table = [] {
        const QList<std::pair<const char *, const char *>> files{
            {"friendly_dog", "Friendly Dog"},     {"beach_chairs", "Beach Chairs"},
            {"chess_pieces", "Chess Pieces"},     {"dirt_bike", "Dirt Bike"},
            {"orange_daisy", "Orange Daisy"},     {"palm_trees", "Palm Trees"},
            {"rocket_launch", "Rocket Launch"},   {"rubber_ducky", "Rubber Ducky"},
            {"running_horses", "Running Horses"}, {"skateboarder", "Skateboarder"},
            {"soccer_ball", "Soccer Ball"}};
        QList<std::pair<QString, QString>> out;
        for (const auto &[file, caption] : files)
            out.append({QStringLiteral("/default-profile-pictures/%1.png").arg(QLatin1String(file)),
                        QString::fromLatin1(caption)});
        return out;
    }();
    return table;
}

DisplayPictureList::DisplayPictureList(QObject *parent) : QAbstractListModel(parent)
{
    // An empty upload list fills the model with the default rows from construction on, so a view
    // shows them before any upload arrives.
    setUploads({}, QString());
}

void DisplayPictureList::setUploads(const QJsonArray &pictures, const QString &baseUrl)
{
    // The whole list is rebuilt on each call: first the defaults, each with "qrc:" prepended to
    // its address as the source, then the uploads in the order the service gives them.
    QList<Entry> entries;
    for (const auto &[address, caption] : defaults())
        entries.append({address, caption, QStringLiteral("qrc:") + address, false});
    for (const QJsonValue &v : pictures) {
        const QJsonObject picture = v.toObject();
        const QString address = picture.value(QLatin1String("pictureUrl")).toString();
        // An upload without a pictureUrl is dropped, because it has no address to select or store.
        if (address.isEmpty())
            continue;
        // An upload takes its fileName as the caption and its source from
        // ContactListModel::pictureSource with the service base URL; uploaded marks it apart from
        // the defaults.
        entries.append({address, picture.value(QLatin1String("fileName")).toString(),
                        ContactListModel::pictureSource(address, baseUrl), true});
    }
    // The entries are built before the reset begins, and the model is reset whole rather than rows
    // inserted, so views reload every row.
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

int DisplayPictureList::indexOf(const QString &address) const
{
    // This is a linear search in which the first match wins, so an upload with the same address as
    // an earlier row resolves to that earlier row.
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        if (m_entries.at(i).address == address)
            return int(i);
    return -1;
}

int DisplayPictureList::rowCount(const QModelIndex &parent) const
{
    // The list is flat: only the invalid root parent has rows.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant DisplayPictureList::data(const QModelIndex &index, int role) const
{
    // checkIndex rejects indexes of another model, rows out of range and child indexes, so the
    // at() below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Entry &e = m_entries.at(index.row());
    switch (role) {
    case AddressRole:
        return e.address;
    // DisplayRole falls through to the caption, so a view that asks only for display text shows
    // the caption.
    case Qt::DisplayRole:
    case CaptionRole:
        return e.caption;
    case SourceRole:
        return e.source;
    case UploadedRole:
        return e.uploaded;
    default:
        return {};
    }
}

QHash<int, QByteArray> DisplayPictureList::roleNames() const
{
    // These names are what QML delegates use to read the roles, such as model.address.
    return {{AddressRole, "address"},
            {CaptionRole, "caption"},
            {SourceRole, "source"},
            {UploadedRole, "uploaded"}};
}

// --- DisplayPictureDialog ---

DisplayPictureDialog::DisplayPictureDialog(QObject *parent) : DialogController(parent)
{
    // Until started runs and the user is known, the selection is the first default, so the preview
    // and OK always have an address.
    m_selection = DisplayPictureList::firstDefault();
    // The default chooser opens in the system Pictures folder when it exists, else in the home
    // folder; a cancelled dialog answers an empty string, which browse ignores.
    m_chooser = [] {
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        return QFileDialog::getOpenFileName(
            nullptr, QStringLiteral("Choose a display picture"),
            QDir(pictures).exists() ? pictures : QDir::homePath(),
            QStringLiteral("Images (*.jpg *.jpeg *.png);;All files (*)"));
    };
}

DisplayPictureDialog::~DisplayPictureDialog() = default;

void DisplayPictureDialog::started()
{
    client::ClientCore *c = core();
    // The Profile is parented to the dialog, so it lives as long as the dialog does.
    m_profile = new Profile(c, this);
    client::servicepictures::install(this, c);

    // The watched current user drives the selection and whether Remove works; onUser runs on each
    // change.
    m_user = c->session()->watchCurrentUser(this);
    connect(m_user, &client::Query::changed, this, &DisplayPictureDialog::onUser);

    // The fetch lambda is kept by the query and may run after the Profile is gone; the QPointer
    // lets it fail instead of touching a deleted object.
    QPointer<Profile> profile(m_profile);
    m_uploads = new client::Query(
        c->cache(), Profile::picturesKey(),
        [profile]() -> QFuture<client::QueryResult> {
            client::Deferred<client::QueryResult> out;
            if (!profile) {
                out.resolve(fail(QStringLiteral("Failed to fetch profile pictures")));
                return out.future();
            }
            profile->fetchPictures().then(profile, [out](const Result<QJsonArray> &r) {
                out.resolve(r ? client::QueryResult(QJsonValue(*r))
                              : client::QueryResult(fail(r.error())));
            });
            return out.future();
        },
        client::QueryOptions{Profile::kPicturesFreshMs, {}, {}}, this);
    // The base URL is read once here; every later rebuild of the upload rows uses this value.
    const QString baseUrl = c->api() ? c->api()->baseUrl() : QString();
    connect(m_uploads, &client::Query::changed, this, [this, baseUrl] {
        const auto value = m_uploads->value();
        // A query with no value yet gives an empty array, so the list holds only the defaults.
        m_pictures.setUploads(value ? value->toArray() : QJsonArray(), baseUrl);
        emit picturesChanged();
    });
    // A direct call at the start picks up a user who is already cached, without waiting for a
    // change; picturesChanged refreshes picturesLoading.
    onUser();
    emit picturesChanged();
}

bool DisplayPictureDialog::picturesLoading() const
{
    // Before started creates the query, the list counts as loading.
    return !m_uploads || m_uploads->loading();
}

QString DisplayPictureDialog::currentPicture() const
{
    const auto value = m_user ? m_user->value() : std::nullopt;
    return value ? value->toObject().value(QLatin1String("displayPictureUrl")).toString()
                 : QString();
}

void DisplayPictureDialog::onUser()
{
    // The selection follows the user only until the user picks an entry or a file, so a change
    // made elsewhere never overrides that choice.
    if (!m_userChose && !m_pending) {
        const QString current = currentPicture();
        setSelection(current.isEmpty() ? DisplayPictureList::firstDefault() : current);
    }
    emit stateChanged(); // whether "Remove" works follows the user
}

void DisplayPictureDialog::setSelection(const QString &address)
{
    // An unchanged address emits nothing; selectEntry clears the selection first so that the emit
    // happens.
    if (m_selection == address)
        return;
    m_selection = address;
    emit selectionChanged();
}

QString DisplayPictureDialog::previewSource() const
{
    // A pending file always previews from disk as a file URL, whatever the selection holds.
    if (m_pending)
        return QUrl::fromLocalFile(m_pending->path).toString();
    const QString baseUrl = core() && core()->api() ? core()->api()->baseUrl() : QString();
    const QString source = ContactListModel::pictureSource(m_selection, baseUrl);
    // When pictureSource gives nothing for the selection, the preview falls back to the first
    // default from resources.
    return source.isEmpty() ? QStringLiteral("qrc:") + DisplayPictureList::firstDefault() : source;
}

QString DisplayPictureDialog::okText() const
{
    if (!busy())
        return QStringLiteral("OK");
    // While busy, the text depends only on whether a file is pending, not on which run is under
    // way.
    return m_pending ? QStringLiteral("Uploading...") : QStringLiteral("Saving...");
}

bool DisplayPictureDialog::removeEnabled() const
{
    // This reads the current user, so the stateChanged that onUser emits keeps it up to date.
    return !busy() && !currentPicture().isEmpty();
}

QString DisplayPictureDialog::error() const
{
    // The first error that is set wins, in the order upload, set, remove; a set error with empty
    // text shows the generic message.
    for (const auto *e : {&m_uploadError, &m_setError, &m_removeError})
        if (*e)
            return (*e)->isEmpty() ? QStringLiteral("Failed to update profile picture") : **e;
    return {};
}

void DisplayPictureDialog::setRunning(Running running)
{
    if (m_running == running)
        return;
    m_running = running;
    emit stateChanged();
}

void DisplayPictureDialog::browse()
{
    // An empty chooser, as setFileChooser may install, makes Browse do nothing.
    if (busy() || !m_chooser)
        return;
    const QString path = m_chooser();
    if (!path.isEmpty())
        chooseFile(path);
}

bool DisplayPictureDialog::chooseFile(const QString &path)
{
    if (busy() || path.isEmpty())
        return false;
    const PictureFile file = PictureFile::fromPath(path);
    // A file that cannot be taken says why, where the person looks; the selection stays.
    if (!file.type.startsWith(QLatin1String("image/")) || file.size > Profile::kMaxPictureBytes) {
        m_uploadError = file.size > Profile::kMaxPictureBytes ? Profile::tooLargeText()
                                                              : Profile::invalidTypeText();
        emit stateChanged();
        return false;
    }
    // An earlier upload error is cleared only when the file is taken.
    m_uploadError.reset();
    m_pending = file;
    m_userChose = true;
    // The selection is assigned directly rather than through setSelection, so selectionChanged is
    // always emitted; hasPendingFile and previewSource change with it.
    m_selection = QUrl::fromLocalFile(file.path).toString();
    emit selectionChanged();
    emit stateChanged();
    return true;
}

void DisplayPictureDialog::selectEntry(const QString &address)
{
    if (busy())
        return;
    // Picking an entry drops the pending file, so OK then stores the entry instead of uploading.
    m_pending.reset();
    m_userChose = true;
    m_selection.clear(); // the same address again still redraws the preview
    setSelection(address);
    emit stateChanged();
}

void DisplayPictureDialog::ok()
{
    if (busy() || !m_profile)
        return;
    // A pending file takes precedence over the selection: OK uploads it, and a successful upload
    // closes without a separate set request.
    if (m_pending) {
        m_uploadError.reset();
        setRunning(Running::Upload);
        // The continuation is tied to this dialog as its context object.
        m_profile->uploadDisplayPicture(*m_pending).then(this, [this](const Status &s) {
            setRunning(Running::None);
            if (!s) {
                m_uploadError = s.error();
                emit stateChanged();
                return;
            }
            // The file is cleared only on success; after a failure it stays pending, so the next
            // OK sends it again.
            m_pending.reset();
            close();
        });
        return;
    }
    // A selection equal to the current picture has nothing to store, so the window closes without
    // a request.
    if (m_selection == currentPicture()) {
        close();
        return;
    }
    m_setError.reset();
    setRunning(Running::Set);
    // On success Profile has already stored the reply's user in the cache, so the dialog only
    // closes.
    m_profile->setDisplayPicture(m_selection).then(this, [this](const Result<QJsonObject> &r) {
        setRunning(Running::None);
        if (!r) {
            m_setError = r.error();
            emit stateChanged();
            return;
        }
        close();
    });
}

void DisplayPictureDialog::cancel()
{
    if (busy())
        return;
    // Cancel discards the pending file; nothing is sent.
    m_pending.reset();
    close();
}

void DisplayPictureDialog::remove()
{
    // removeEnabled already requires that nothing runs and that the user has a picture.
    if (!removeEnabled() || !m_profile)
        return;
    m_removeError.reset();
    setRunning(Running::Remove);
    m_profile->removeDisplayPicture().then(this, [this](const Result<QJsonObject> &r) {
        setRunning(Running::None);
        if (!r) {
            m_removeError = r.error();
            emit stateChanged();
            return;
        }
        m_pending.reset();
        close();
    });
}

} // namespace tolvan::windows
