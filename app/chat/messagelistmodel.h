// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractListModel>
#include <QJsonArray>
#include <QJsonObject>
#include <QtQml/qqmlregistration.h>

namespace tolvan::chat {

/// The loaded messages of a conversation, oldest first, one row per message, ready to draw.
///
/// Roles: messageId; senderName (the message's `sender`, else the participant with its `senderId`,
/// "Unknown" without a display name); header ("{name} says:" or "{name} sends:"; empty for system
/// messages); kind ("text", "image", "wink", and "voice", "file", "call" for the kinds drawn by
/// their own cards, which show their text until those cards exist); runs (the text body split into
/// plain text and emoticon pieces, each {kind: "text"|"emoticon", text, source, name}; line breaks
/// become spaces); color, bold, italic (the sender's formatting); imageSource (a handwriting
/// picture: PNG/JPEG/GIF data URLs only); winkSource, winkType; pending (an optimistic entry not
/// yet stored); fromSelf; metadata (the message's metadata as a map); senderId.
///
/// Updates keep unchanged rows: loading older messages inserts at the top, a new message appends,
/// a stored message replaces its optimistic entry in place.
class MessageListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the chat window")
public:
    enum Role
    {
        MessageIdRole = Qt::UserRole + 1,
        SenderNameRole,
        HeaderRole,
        KindRole,
        RunsRole,
        ColorRole,
        BoldRole,
        ItalicRole,
        ImageSourceRole,
        WinkSourceRole,
        WinkTypeRole,
        PendingRole,
        FromSelfRole,
        ContentRole,
        /// A call message's line (see calltext::callLine); empty for other messages.
        CallLineRole,
        MetadataRole,
        SenderIdRole,
    };

    explicit MessageListModel(QObject *parent = nullptr);

    void setMessages(const QJsonArray &messages);
    void setParticipants(const QJsonArray &participants);
    void setSelfId(const QString &userId);
    /// Where relative media addresses ("/uploads/…") are fetched from.
    void setMediaBase(const QString &baseUrl) { m_mediaBase = baseUrl; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QJsonObject messageAt(int row) const { return m_messages.at(row).toObject(); }

    /// The display name of a message's sender.
    static QString senderNameOf(const QJsonObject &message, const QJsonArray &participants);
    /// "says" or "sends" for that message type.
    static QString verbFor(const QString &messageType);
    static QString kindOf(const QJsonObject &message);
    /// Plain text and emoticon pieces of a text body.
    static QVariantList runsOf(const QString &content);

private:
    QJsonArray m_messages;
    QJsonArray m_participants;
    QString m_selfId;
    QString m_mediaBase;
};

} // namespace tolvan::chat
