// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "aimodels.h"
#include "clientcore.h"

#include <memory>
#include <QAbstractListModel>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tolvan::client {
class Query;
} // namespace tolvan::client

namespace tolvan::windows {

class AiMessageStream;

/// The AI conversations of the side list, in the service's order. Roles: `conversationId`,
/// `title`, `active`.
class AiConversationListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the AI chat")
public:
    enum Role
    {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        ActiveRole
    };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setConversations(const QJsonArray &conversations, const QString &activeId);
    const QJsonArray &conversations() const { return m_items; }

private:
    QJsonArray m_items;
    QString m_activeId;
};

/// The messages of the active AI conversation, oldest first. Roles: `messageId`, `fromUser`
/// (the user's own message), `content`, `sources` (a list of {title, url}).
class AiMessageListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the AI chat")
public:
    enum Role
    {
        IdRole = Qt::UserRole + 1,
        FromUserRole,
        ContentRole,
        SourcesRole
    };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// New messages after the old ones are inserted; any other change resets the list.
    void setMessages(const QJsonArray &messages);
    const QJsonArray &messages() const { return m_items; }

private:
    QJsonArray m_items;
};

/// The AI chat of the main window: the user's conversations with a language model on the service,
/// the one that is active, the chosen model and the answer being streamed. Lives as long as the
/// signed-in screen, so the active conversation, the model and the answer under way outlive a
/// switch between the tabs; the panel that shows it sets `shown` while it is on screen, and only
/// then are the lists kept up to date.
///
/// Cache entries: ("ai-chat", "conversations"), fresh for 5 minutes, and ("ai-chat", "messages",
/// id), fresh for 30 seconds. Sending puts the user's message up at once, creates the conversation
/// on the service when none is active, streams the answer into `streamedText` and refetches the
/// stored messages once the answer is complete, refused or broken off, or the stream just ends.
class AiChat : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvan::client::ClientCore *core READ core WRITE setCore NOTIFY coreChanged)
    Q_PROPERTY(bool shown READ isShown WRITE setShown NOTIFY shownChanged)
    Q_PROPERTY(
        QString activeConversationId READ activeConversationId NOTIFY activeConversationChanged)
    /// The active conversation's title, else "AI Chat".
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString selectedModel READ selectedModel NOTIFY selectedModelChanged)
    Q_PROPERTY(QString modelLabel READ modelLabel NOTIFY selectedModelChanged)
    Q_PROPERTY(QString modelIcon READ modelIcon NOTIFY selectedModelChanged)
    Q_PROPERTY(QVariantList models READ models CONSTANT)
    Q_PROPERTY(tolvan::windows::AiConversationListModel *conversations READ conversations CONSTANT)
    Q_PROPERTY(bool conversationsLoading READ conversationsLoading NOTIFY conversationsStateChanged)
    Q_PROPERTY(tolvan::windows::AiMessageListModel *messages READ messages CONSTANT)
    Q_PROPERTY(bool messagesLoading READ messagesLoading NOTIFY messagesStateChanged)
    Q_PROPERTY(bool sending READ isSending NOTIFY sendingChanged)
    /// Why the last message could not be sent or answered (the service's reason); empty otherwise.
    Q_PROPERTY(QString sendError READ sendError NOTIFY sendingChanged)
    Q_PROPERTY(QString streamedText READ streamedText NOTIFY streamedTextChanged)
    /// "Local responder (no model configured)" while the service answers without a model
    /// gateway (whatever model is chosen); empty when a model answers or the service has not said.
    Q_PROPERTY(QString responderNote READ responderNote NOTIFY responderChanged)
public:
    static constexpr const char *kLocalResponderNote = "Local responder (no model configured)";

    static constexpr qint64 kConversationsFreshMs = 5 * 60 * 1000;
    static constexpr qint64 kConversationsKeptMs = 30 * 60 * 1000;
    static constexpr qint64 kMessagesFreshMs = 30 * 1000;
    static constexpr qint64 kMessagesKeptMs = 5 * 60 * 1000;
    static constexpr int kMessagePageSize = 50;

    explicit AiChat(QObject *parent = nullptr);
    ~AiChat() override;

    static QJsonArray conversationsKey();
    static QJsonArray messagesKey(const QString &conversationId);

    client::ClientCore *core() const { return m_core; }
    void setCore(client::ClientCore *core);
    /// Where the chosen model is kept; by default the host's "ai-settings.json".
    void setModelStore(std::unique_ptr<AiModelStore> store);

    bool isShown() const { return m_shown; }
    void setShown(bool shown);

    QString activeConversationId() const { return m_activeId; }
    QString title() const;
    QString selectedModel() const { return m_model; }
    QString modelLabel() const { return AiModels::labelOf(m_model); }
    QString modelIcon() const { return AiModels::iconOf(m_model); }
    QVariantList models() const { return AiModels::menu(); }
    AiConversationListModel *conversations() { return &m_conversations; }
    bool conversationsLoading() const;
    AiMessageListModel *messages() { return &m_messages; }
    bool messagesLoading() const;
    bool isSending() const { return m_sending; }
    QString sendError() const { return m_sendError; }
    QString streamedText() const { return m_streamed; }
    bool webSearchEnabled() const { return true; }
    QString responderNote() const { return m_responderNote; }

    /// Whether `text` would be sent now: something besides spaces, and no send under way.
    Q_INVOKABLE bool canSend(const QString &text) const;
    /// Sends the trimmed text; false (nothing done) when it is empty or a send is under way. The
    /// view empties its input on true.
    Q_INVOKABLE bool send(const QString &text);
    Q_INVOKABLE void selectModel(const QString &modelId);
    Q_INVOKABLE void chooseConversation(const QString &conversationId);
    /// No conversation active: the next message starts a new one.
    Q_INVOKABLE void newConversation();
    Q_INVOKABLE void deleteConversation(const QString &conversationId);
    /// Opens a source's address in the system browser.
    Q_INVOKABLE void openLink(const QString &url);

signals:
    void coreChanged();
    void shownChanged();
    void activeConversationChanged();
    void titleChanged();
    void selectedModelChanged();
    void conversationsStateChanged();
    void messagesStateChanged();
    void sendingChanged();
    void streamedTextChanged();
    void responderChanged();
    /// A delete request has been answered (for views and tests).
    void deleteFinished(const QString &conversationId, bool ok);

private:
    void open();
    void close();
    void setActive(const QString &conversationId);
    void syncMessagesQuery();
    void refreshConversations();
    void refreshMessages();
    void appendToMessages(const QString &conversationId, const QJsonObject &message);
    void finishSend(const QString &conversationId);
    void setStreamed(const QString &text);
    void askResponder();
    std::unique_ptr<AiModelStore> defaultStore() const;

    QPointer<client::ClientCore> m_core;
    std::unique_ptr<AiModelStore> m_store;
    bool m_shown = false;
    QString m_activeId;
    QString m_model = AiModels::defaultId();
    AiConversationListModel m_conversations;
    AiMessageListModel m_messages;
    client::Query *m_conversationsQuery = nullptr;
    client::Query *m_messagesQuery = nullptr;
    bool m_sending = false;
    QString m_sendError;
    QString m_streamed;
    QString m_responderNote;
    QString m_sendConversationId;
    QPointer<AiMessageStream> m_stream;
};

} // namespace tolvan::windows
