// SPDX-License-Identifier: GPL-3.0-or-later
#include "messagelistmodel.h"

#include "calltext.h"
#include "emoticons.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace tolvan::chat {

MessageListModel::MessageListModel(QObject *parent) : QAbstractListModel(parent) {}

// Uses the message's embedded `sender` object when it has one; only an empty or missing `sender`
// triggers the scan of participants, where the first entry whose `id` equals the message's
// `senderId` is taken. Either way a missing or empty `displayName` yields "Unknown".
QString MessageListModel::senderNameOf(const QJsonObject &message, const QJsonArray &participants)
{
    QJsonObject sender = message.value(QLatin1String("sender")).toObject();
    if (sender.isEmpty()) {
        const QString senderId = message.value(QLatin1String("senderId")).toString();
        for (const QJsonValue &p : participants) {
            if (p.toObject().value(QLatin1String("id")).toString() == senderId) {
                sender = p.toObject();
                break;
            }
        }
    }
    const QString name = sender.value(QLatin1String("displayName")).toString();
    return name.isEmpty() ? QStringLiteral("Unknown") : name;
}

// Only the four media types take "sends"; any other type, including an empty or unknown one, gets
// "says" (so "wink" gives "sends", "text" gives "says").
QString MessageListModel::verbFor(const QString &messageType)
{
    static const QStringList sends{QStringLiteral("file"), QStringLiteral("voice"),
                                   QStringLiteral("image"), QStringLiteral("wink")};
    return sends.contains(messageType) ? QStringLiteral("sends") : QStringLiteral("says");
}

// A media type becomes its own kind only when the metadata its card needs is present; otherwise
// the message falls back to "text". An "image" without `imageData` is "text", while "file" needs
// no metadata, and "call" needs a "system" message carrying both `callId` and `callType`.
QString MessageListModel::kindOf(const QJsonObject &message)
{
    const QString type = message.value(QLatin1String("messageType")).toString();
    const QJsonObject metadata = message.value(QLatin1String("metadata")).toObject();
    // Missing, null and empty-string values count as absent; a present 0 or false still counts as
    // present.
    auto has = [&metadata](const char *key) {
        const QJsonValue v = metadata.value(QLatin1String(key));
        return !(v.isUndefined() || v.isNull() || (v.isString() && v.toString().isEmpty()));
    };
    if (type == QLatin1String("voice") && has("voiceClipUrl"))
        return QStringLiteral("voice");
    if (type == QLatin1String("file"))
        return QStringLiteral("file");
    if (type == QLatin1String("image") && has("imageData"))
        return QStringLiteral("image");
    if (type == QLatin1String("wink") && has("winkUrl"))
        return QStringLiteral("wink");
    if (type == QLatin1String("system") && has("callId") && has("callType"))
        return QStringLiteral("call");
    return QStringLiteral("text");
}

QVariantList MessageListModel::runsOf(const QString &content)
{
    // "\r\n" is replaced before lone '\n' and '\r' so that a CRLF pair becomes one space rather
    // than two.
    QString flat = content;
    flat.replace(QLatin1String("\r\n"), QLatin1String(" "));
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    flat.replace(QLatin1Char('\r'), QLatin1Char(' '));
    QVariantList runs;
    for (const client::EmoticonRun &run : client::emoticonRuns(flat)) {
        // A Picture run without an emoticon falls through to the text branch and is split into
        // words like plain text.
        if (run.kind == client::EmoticonRun::Picture && run.emoticon) {
            runs.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("emoticon")},
                                    {QStringLiteral("text"), run.text},
                                    {QStringLiteral("source"), run.emoticon->source()},
                                    {QStringLiteral("name"), run.emoticon->name}});
        } else {
            // One piece per word (with its trailing spaces), so the view can wrap between words.
            static const QRegularExpression word(QStringLiteral("\\S+\\s*|\\s+"));
            // The first alternative takes a word plus the spaces after it, so the second only
            // matches whitespace at the very start of a run. For example, " hi  there" gives " ",
            // "hi  " and "there". An empty run adds no pieces.
            auto it = word.globalMatch(run.text);
            while (it.hasNext()) {
                runs.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("text")},
                                        {QStringLiteral("text"), it.next().captured()},
                                        {QStringLiteral("source"), QString()},
                                        {QStringLiteral("name"), QString()}});
            }
        }
    }
    return runs;
}

void MessageListModel::setMessages(const QJsonArray &messages)
{
    auto idOf = [](const QJsonArray &list, qsizetype i) {
        return list.at(i).toObject().value(QLatin1String("id")).toString();
    };
    // The usual change, without matching every id: the same rows (some of them changed) and new
    // ones at the end.
    const qsizetype held = m_messages.size();
    // This is the fast path: the new list is at least as long, and every held row has the same id
    // at the same position. With nothing held the loop does not run, so a first load becomes one
    // insert.
    bool samePrefix = messages.size() >= held;
    for (qsizetype i = 0; samePrefix && i < held; ++i)
        samePrefix = idOf(m_messages, i) == idOf(messages, i);
    if (samePrefix) {
        for (qsizetype i = 0; i < held; ++i) {
            // Whole objects are compared, so any changed field re-signals that one row, and
            // identical rows emit nothing.
            if (m_messages.at(i) != messages.at(i)) {
                m_messages.replace(i, messages.at(i));
                emit dataChanged(index(int(i)), index(int(i)));
            }
        }
        if (messages.size() > held) {
            // Example: with 3 rows held and 5 arriving, rows 3..4 are inserted in one block.
            beginInsertRows({}, int(held), int(messages.size() - 1));
            for (qsizetype i = held; i < messages.size(); ++i)
                m_messages.append(messages.at(i));
            endInsertRows();
        }
        return;
    }

    // Rows are matched by id, so that a full newest page that drops its oldest message for a new
    // one removes a row at the top and appends one at the end instead of replacing every row
    // (which would throw the view back to the top).
    QSet<QString> newIds;
    for (qsizetype i = 0; i < messages.size(); ++i)
        newIds.insert(idOf(messages, i));

    // 1. Rows whose message is gone, one run at a time from the end.
    for (qsizetype end = m_messages.size(); end > 0;) {
        // Walking down from the end, a kept row just lowers `end`. A gone row starts a run that is
        // extended downward over adjacent gone rows, so each run is removed with one signal, and
        // rows below `first` keep their indices. Example: held [a,b,c,d] with new ids {a,d}
        // removes rows 1..2 in one step.
        if (newIds.contains(idOf(m_messages, end - 1))) {
            --end;
            continue;
        }
        qsizetype first = end - 1;
        while (first > 0 && !newIds.contains(idOf(m_messages, first - 1)))
            --first;
        beginRemoveRows({}, int(first), int(end - 1));
        for (qsizetype i = first; i < end; ++i)
            m_messages.removeAt(first);
        endRemoveRows();
        end = first;
    }

    // 2. The rest are kept in place; new messages go in where they belong. Should the kept rows
    // come in another order, everything from the first difference on is replaced.
    QSet<QString> keptIds;
    for (qsizetype i = 0; i < m_messages.size(); ++i)
        keptIds.insert(idOf(m_messages, i));
    QList<int> changedRows;
    qsizetype row = 0;
    while (row < messages.size()) {
        // A kept row at its new position is updated in place. Its dataChanged waits until the end;
        // the recorded index stays valid because later inserts and removals only touch rows after
        // it.
        if (row < m_messages.size() && idOf(m_messages, row) == idOf(messages, row)) {
            if (m_messages.at(row) != messages.at(row)) {
                m_messages.replace(row, messages.at(row));
                changedRows.append(int(row));
            }
            ++row;
            continue;
        }
        // A kept id showing up at another position means the order differs. Every held row from
        // here on is removed, and clearing `keptIds` turns all remaining messages into new ones,
        // so one insert re-adds them. Example: held [a,b] with new [b,a] removes rows 0..1, then
        // inserts rows 0..1.
        if (keptIds.contains(idOf(messages, row))) {
            if (row < m_messages.size()) {
                beginRemoveRows({}, int(row), int(m_messages.size() - 1));
                while (m_messages.size() > row)
                    m_messages.removeLast();
                endRemoveRows();
            }
            keptIds.clear();
            continue;
        }
        // New messages up to the next kept id go in as one block. Example: held [b,c] with new
        // [a,b,c,d] inserts row 0, matches b and c, then inserts row 3.
        qsizetype last = row;
        while (last + 1 < messages.size() && !keptIds.contains(idOf(messages, last + 1)))
            ++last;
        beginInsertRows({}, int(row), int(last));
        for (qsizetype i = row; i <= last; ++i)
            m_messages.insert(i, messages.at(i));
        endInsertRows();
        row = last + 1;
    }
    for (int changed : changedRows)
        emit dataChanged(index(changed), index(changed));
}

void MessageListModel::setParticipants(const QJsonArray &participants)
{
    // Equal arrays emit nothing; otherwise only the roles that read participants are refreshed
    // across all rows.
    if (participants == m_participants)
        return;
    m_participants = participants;
    if (!m_messages.isEmpty())
        emit dataChanged(index(0), index(int(m_messages.size()) - 1),
                         {SenderNameRole, HeaderRole, CallLineRole});
}

void MessageListModel::setSelfId(const QString &userId)
{
    // An empty self id makes every row's fromSelf false, as the FromSelfRole case below shows.
    if (userId == m_selfId)
        return;
    m_selfId = userId;
    if (!m_messages.isEmpty())
        emit dataChanged(index(0), index(int(m_messages.size()) - 1), {FromSelfRole, CallLineRole});
}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_messages.size());
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    // Invalid indices and indices with a parent get an empty value.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // Every role is derived from the stored JSON on each call; nothing is cached between calls.
    const QJsonObject m = m_messages.at(index.row()).toObject();
    const QJsonObject metadata = m.value(QLatin1String("metadata")).toObject();
    const QJsonObject formatting = metadata.value(QLatin1String("formatting")).toObject();
    const QString type = m.value(QLatin1String("messageType")).toString();
    switch (role) {
    case MessageIdRole:
        return m.value(QLatin1String("id")).toString();
    case SenderNameRole:
        return senderNameOf(m, m_participants);
    case HeaderRole:
        if (type == QLatin1String("system"))
            return QString();
        return senderNameOf(m, m_participants) + QLatin1Char(' ') + verbFor(type) +
               QLatin1Char(':');
    case KindRole:
        return kindOf(m);
    case RunsRole:
        return runsOf(m.value(QLatin1String("content")).toString());
    case ContentRole:
        return m.value(QLatin1String("content")).toString();
    case MetadataRole:
        return m.value(QLatin1String("metadata")).toObject().toVariantMap();
    case SenderIdRole:
        return m.value(QLatin1String("senderId")).toString();
    case ColorRole: {
        const QString color = formatting.value(QLatin1String("color")).toString();
        // Exactly '#' plus six hex digits passes. Anything else, including "#fff" or an empty
        // value, becomes "#000000".
        static const QRegularExpression hex(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
        return hex.match(color).hasMatch() ? color : QStringLiteral("#000000");
    }
    case BoldRole:
        return formatting.value(QLatin1String("bold")).toBool();
    case ItalicRole:
        return formatting.value(QLatin1String("italic")).toBool();
    case ImageSourceRole: {
        const QString data = metadata.value(QLatin1String("imageData")).toString();
        static const QRegularExpression allowed(
            QStringLiteral("^data:image/(png|jpeg|gif);base64,"));
        // Only the data-URL prefix is checked; any other scheme or image type gives an empty
        // source.
        return allowed.match(data).hasMatch() ? data : QString();
    }
    case WinkSourceRole: {
        const QString url = metadata.value(QLatin1String("winkUrl")).toString();
        if (url.startsWith(QLatin1Char('/')) && !url.startsWith(QLatin1String("//")))
            return m_mediaBase + url;
        const QUrl parsed(url);
        // Absolute addresses pass only with an http or https scheme; everything else gives an
        // empty source.
        return (parsed.scheme() == QLatin1String("https") ||
                parsed.scheme() == QLatin1String("http"))
                   ? url
                   : QString();
    }
    case WinkTypeRole: {
        const QString t = metadata.value(QLatin1String("winkType")).toString();
        return t.isEmpty() ? QStringLiteral("wink") : t;
    }
    case PendingRole:
        // Optimistic entries are recognised only by the "temp-" prefix of their id.
        return m.value(QLatin1String("id")).toString().startsWith(QLatin1String("temp-"));
    case FromSelfRole:
        return !m_selfId.isEmpty() && m.value(QLatin1String("senderId")).toString() == m_selfId;
    case CallLineRole: {
        if (kindOf(m) != QLatin1String("call"))
            return QVariantMap();
        const QString name = senderNameOf(m, m_participants);
        // The "Unknown" placeholder is passed on as an empty name, so callLine sees no name at
        // all.
        return calltext::callLine(m, m_selfId, name == QLatin1String("Unknown") ? QString() : name);
    }
    }
    // Unknown roles give an invalid QVariant.
    return {};
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    return {{MessageIdRole, "messageId"},
            {SenderNameRole, "senderName"},
            {HeaderRole, "header"},
            {KindRole, "kind"},
            {RunsRole, "runs"},
            {ColorRole, "color"},
            {BoldRole, "bold"},
            {ItalicRole, "italic"},
            {ImageSourceRole, "imageSource"},
            {WinkSourceRole, "winkSource"},
            {WinkTypeRole, "winkType"},
            {PendingRole, "pending"},
            {FromSelfRole, "fromSelf"},
            {ContentRole, "content"},
            {CallLineRole, "callLine"},
            {MetadataRole, "metadata"},
            {SenderIdRole, "senderId"}};
}

} // namespace tolvan::chat
