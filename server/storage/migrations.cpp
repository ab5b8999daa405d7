#include "migrations.h"

namespace tolvan::server {

const std::vector<Migration> &migrations()
{
    static const std::vector<Migration> list = {
        {1,
         QStringLiteral("accounts, contacts, groups, conversations, messages"),
         {
             QStringLiteral(R"(CREATE TABLE users (
                id {UUID} PRIMARY KEY,
                email TEXT NOT NULL UNIQUE,
                username TEXT NOT NULL,
                display_name TEXT NOT NULL,
                personal_message TEXT,
                display_picture_url TEXT,
                presence_status TEXT NOT NULL DEFAULT 'offline',
                is_ai_bot {BOOL} NOT NULL DEFAULT {FALSE},
                password_hash TEXT,
                last_seen {TIME},
                created_at {TIME} NOT NULL,
                updated_at {TIME} NOT NULL))"),
             QStringLiteral("CREATE UNIQUE INDEX users_username_lower ON users (lower(username))"),
             QStringLiteral(R"(CREATE TABLE auth_sessions (
                id {UUID} PRIMARY KEY,
                user_id {UUID} NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                created_at {TIME} NOT NULL,
                updated_at {TIME} NOT NULL,
                revoked_at {TIME}))"),
             QStringLiteral("CREATE INDEX auth_sessions_user ON auth_sessions (user_id)"),
             QStringLiteral(R"(CREATE TABLE refresh_tokens (
                id {UUID} PRIMARY KEY,
                session_id {UUID} NOT NULL REFERENCES auth_sessions(id) ON DELETE CASCADE,
                user_id {UUID} NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                token_hash TEXT NOT NULL UNIQUE,
                parent_id {UUID},
                is_revoked {BOOL} NOT NULL DEFAULT {FALSE},
                created_at {TIME} NOT NULL,
                updated_at {TIME} NOT NULL))"),
             QStringLiteral("CREATE INDEX refresh_tokens_session ON refresh_tokens (session_id)"),
             QStringLiteral(R"(CREATE TABLE contacts (
                id {UUID} PRIMARY KEY,
                user_id {UUID} NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                contact_user_id {UUID} NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                status TEXT NOT NULL CHECK (status IN ('pending', 'accepted', 'blocked')),
                created_at {TIME} NOT NULL,
                updated_at {TIME} NOT NULL,
                UNIQUE (user_id, contact_user_id)))"),
             QStringLiteral(
                 "CREATE INDEX contacts_contact_user ON contacts (contact_user_id, status)"),
             QStringLiteral(R"(CREATE TABLE contact_groups (
                id {UUID} PRIMARY KEY,
                user_id {UUID} NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                name TEXT NOT NULL,
                display_order INTEGER NOT NULL,
                created_at {TIME} NOT NULL,
                updated_at {TIME} NOT NULL))"),
             QStringLiteral(
                 "CREATE INDEX contact_groups_user ON contact_groups (user_id, display_order)"),
             QStringLiteral(R"(CREATE TABLE contact_group_memberships (
                id {UUID} PRIMARY KEY,
                group_id {UUID} NOT NULL REFERENCES contact_groups(id) ON DELETE CASCADE,
                contact_id {UUID} NOT NULL REFERENCES contacts(id) ON DELETE CASCADE,
                user_id {UUID} NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                created_at {TIME} NOT NULL,
                UNIQUE (group_id, contact_id)))"),
             QStringLiteral("CREATE INDEX contact_group_memberships_user ON "
                            "contact_group_memberships (user_id)"),
             QStringLiteral("CREATE INDEX contact_group_memberships_contact ON "
                            "contact_group_memberships (contact_id)"),
             QStringLiteral(R"(CREATE TABLE conversations (
                id {UUID} PRIMARY KEY,
                type TEXT NOT NULL,
                name TEXT,
                pair_key TEXT UNIQUE,
                created_by {UUID} REFERENCES users(id) ON DELETE SET NULL,
                created_at {TIME} NOT NULL,
                updated_at {TIME} NOT NULL))"),
             QStringLiteral(R"(CREATE TABLE conversation_participants (
                id {UUID} PRIMARY KEY,
                conversation_id {UUID} NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
                user_id {UUID} NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                joined_at {TIME} NOT NULL,
                UNIQUE (conversation_id, user_id)))"),
             QStringLiteral("CREATE INDEX conversation_participants_user ON "
                            "conversation_participants (user_id)"),
             QStringLiteral(R"(CREATE TABLE messages (
                id {UUID} PRIMARY KEY,
                conversation_id {UUID} NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
                sender_id {UUID} NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                seq BIGINT NOT NULL,
                content TEXT NOT NULL,
                message_type TEXT NOT NULL,
                metadata {JSON} NOT NULL,
                created_at {TIME} NOT NULL,
                delivered_at {TIME},
                read_at {TIME},
                updated_at {TIME} NOT NULL))"),
             QStringLiteral(
                 "CREATE INDEX messages_conversation_seq ON messages (conversation_id, seq)"),
             QStringLiteral("CREATE INDEX messages_unread ON messages (conversation_id, sender_id) "
                            "WHERE read_at IS NULL"),
         }},
        {2,
         QStringLiteral("the status each user last chose themself"),
         {
             // presence_status is what others see; the offline rule changes only that one, so
             // a user who comes back finds the status they chose, not the service's "offline".
             QStringLiteral("ALTER TABLE users ADD COLUMN chosen_presence_status TEXT"),
             // Accounts that are offline now cannot tell what they chose; they keep reading
             // presence_status until they choose again.
             QStringLiteral("UPDATE users SET chosen_presence_status = presence_status "
                            "WHERE presence_status <> 'offline' AND is_ai_bot = {FALSE}"),
         }},
        {3,
         QStringLiteral("calls, AI conversations and their messages"),
         {
             QStringLiteral(R"(CREATE TABLE calls (
                id {UUID} PRIMARY KEY,
                conversation_id {UUID} NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
                initiator_id {UUID} NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                recipient_id {UUID} NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                call_type TEXT NOT NULL CHECK (call_type IN ('voice', 'video')),
                status TEXT NOT NULL
                    CHECK (status IN ('ringing', 'active', 'completed', 'declined', 'missed')),
                message_id {UUID},
                created_at {TIME} NOT NULL,
                answered_at {TIME},
                ended_at {TIME},
                ended_by {UUID},
                duration_seconds INTEGER,
                updated_at {TIME} NOT NULL))"),
             // Calls still ringing or going on: busy checks and the missed-call sweep read these.
             QStringLiteral("CREATE INDEX calls_live ON calls (status) "
                            "WHERE status IN ('ringing', 'active')"),
             QStringLiteral(R"(CREATE TABLE ai_conversations (
                id {UUID} PRIMARY KEY,
                user_id {UUID} NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                title TEXT NOT NULL,
                model TEXT,
                created_at {TIME} NOT NULL,
                updated_at {TIME} NOT NULL))"),
             QStringLiteral(
                 "CREATE INDEX ai_conversations_user ON ai_conversations (user_id, updated_at)"),
             QStringLiteral(R"(CREATE TABLE ai_messages (
                id {UUID} PRIMARY KEY,
                conversation_id {UUID} NOT NULL
                    REFERENCES ai_conversations(id) ON DELETE CASCADE,
                seq BIGINT NOT NULL,
                role TEXT NOT NULL,
                content TEXT NOT NULL,
                metadata {JSON} NOT NULL,
                created_at {TIME} NOT NULL))"),
             QStringLiteral(
                 "CREATE INDEX ai_messages_conversation ON ai_messages (conversation_id, seq)"),
         }},
        {4,
         QStringLiteral("limits and realtime bookkeeping shared by all instances"),
         {
             // Failed sign-ins per e-mail or client address in the current window.
             QStringLiteral(R"(CREATE TABLE signin_failures (
                limit_key TEXT PRIMARY KEY,
                window_start BIGINT NOT NULL,
                failures INTEGER NOT NULL))"),
             // The last nudge per sender and conversation (epoch milliseconds).
             QStringLiteral(R"(CREATE TABLE nudge_limits (
                sender_id {UUID} NOT NULL,
                conversation_id {UUID} NOT NULL,
                last_ms BIGINT NOT NULL,
                PRIMARY KEY (sender_id, conversation_id)))"),
             // Running service instances and their last heartbeat (database clock, epoch ms).
             QStringLiteral(R"(CREATE TABLE realtime_instances (
                id TEXT PRIMARY KEY,
                started_ms BIGINT NOT NULL,
                heartbeat_ms BIGINT NOT NULL))"),
             // Presence metas tracked on each instance.
             QStringLiteral(R"(CREATE TABLE realtime_presence (
                ref TEXT PRIMARY KEY,
                instance_id TEXT NOT NULL,
                topic TEXT NOT NULL,
                presence_key TEXT NOT NULL,
                payload TEXT NOT NULL,
                seq BIGINT NOT NULL))"),
             QStringLiteral("CREATE INDEX realtime_presence_topic ON realtime_presence (topic)"),
             QStringLiteral(
                 "CREATE INDEX realtime_presence_instance ON realtime_presence (instance_id)"),
             // Users with a joined channel on each instance (the offline rule asks all of them).
             QStringLiteral(R"(CREATE TABLE realtime_users (
                instance_id TEXT NOT NULL,
                user_id TEXT NOT NULL,
                PRIMARY KEY (instance_id, user_id)))"),
             QStringLiteral("CREATE INDEX realtime_users_user ON realtime_users (user_id)"),
             // Notices too large for one notification, read by key.
             QStringLiteral(R"(CREATE TABLE realtime_payloads (
                id {BIGSERIAL} PRIMARY KEY,
                body TEXT NOT NULL,
                created_ms BIGINT NOT NULL))"),
         }},
        {5,
         QStringLiteral("file transfers, voice clips and uploaded pictures"),
         {
             QStringLiteral(R"(CREATE TABLE file_transfer_requests (
                id {UUID} PRIMARY KEY,
                conversation_id {UUID} NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
                message_id {UUID} NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
                sender_id {UUID} NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                receiver_id {UUID} REFERENCES users(id) ON DELETE CASCADE,
                filename TEXT NOT NULL,
                file_size BIGINT NOT NULL,
                mime_type TEXT NOT NULL,
                status TEXT NOT NULL CHECK (status IN ('pending', 'accepted', 'declined',
                    'cancelled', 'expired', 'failed', 'completed')),
                expires_at {TIME} NOT NULL,
                accepted_at {TIME},
                completed_at {TIME},
                created_at {TIME} NOT NULL,
                updated_at {TIME} NOT NULL))"),
             QStringLiteral("CREATE UNIQUE INDEX file_transfer_requests_message ON "
                            "file_transfer_requests (message_id)"),
             QStringLiteral("CREATE INDEX file_transfer_requests_open ON file_transfer_requests "
                            "(status, expires_at)"),
             QStringLiteral(R"(CREATE TABLE voice_clips (
                id {UUID} PRIMARY KEY,
                conversation_id {UUID} NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
                sender_id {UUID} NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                duration INTEGER NOT NULL,
                file_size BIGINT NOT NULL,
                mime_type TEXT NOT NULL,
                created_at {TIME} NOT NULL))"),
             QStringLiteral(R"(CREATE TABLE profile_pictures (
                id {UUID} PRIMARY KEY,
                user_id {UUID} NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                file_name TEXT NOT NULL,
                mime_type TEXT NOT NULL,
                file_size BIGINT NOT NULL,
                created_at {TIME} NOT NULL))"),
             QStringLiteral(
                 "CREATE INDEX profile_pictures_user ON profile_pictures (user_id, created_at)"),
         }},
        {6,
         QStringLiteral("declined contact requests, for the limit on asking again"),
         {
             // user_id asked contact_user_id, who declined at declined_at (one row per pair).
             QStringLiteral(R"(CREATE TABLE contact_request_declines (
                id {UUID} PRIMARY KEY,
                user_id {UUID} NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                contact_user_id {UUID} NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                declined_at {TIME} NOT NULL,
                UNIQUE (user_id, contact_user_id)))"),
         }},
        {7,
         QStringLiteral("replies, edits, deletions, reactions, hidden messages, read receipts "
                        "setting and message search"),
         {
             QStringLiteral("ALTER TABLE messages ADD COLUMN reply_to_message_id {UUID}"),
             QStringLiteral("ALTER TABLE messages ADD COLUMN edited_at {TIME}"),
             QStringLiteral("ALTER TABLE messages ADD COLUMN deleted_at {TIME}"),
             // Off: the user's reads are not shown to others and others' reads not to them.
             QStringLiteral("ALTER TABLE users ADD COLUMN is_read_receipts_enabled {BOOL} "
                            "NOT NULL DEFAULT {TRUE}"),
             // conversation_id is the message's, so that the row's audience is known without it.
             QStringLiteral(R"(CREATE TABLE message_reactions (
                id {UUID} PRIMARY KEY,
                message_id {UUID} NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
                conversation_id {UUID} NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
                user_id {UUID} NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                emoticon TEXT NOT NULL,
                created_at {TIME} NOT NULL,
                UNIQUE (message_id, user_id, emoticon)))"),
             // Messages a user deleted for themself only.
             QStringLiteral(R"(CREATE TABLE hidden_messages (
                id {UUID} PRIMARY KEY,
                user_id {UUID} NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                message_id {UUID} NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
                conversation_id {UUID} NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
                created_at {TIME} NOT NULL,
                UNIQUE (user_id, message_id)))"),
             // Reaction changes per user in the current window.
             QStringLiteral(R"(CREATE TABLE reaction_limits (
                user_id {UUID} PRIMARY KEY,
                window_start BIGINT NOT NULL,
                changes INTEGER NOT NULL))"),
             // Full-text search. SQLite: a contentless FTS5 index keyed by the message's rowid
             // holding the text and a token naming the conversation ("c" and the id's hex
             // digits), so that a search within some conversations is one index lookup. Kept by
             // triggers; a contentless index forgets a row by being told its old values.
             QStringLiteral("{SQLITE}CREATE VIRTUAL TABLE messages_fts USING fts5(body, conv, "
                            "content='', tokenize='unicode61 remove_diacritics 0')"),
             QStringLiteral("{SQLITE}CREATE TRIGGER messages_fts_insert AFTER INSERT ON messages "
                            "BEGIN INSERT INTO messages_fts (rowid, body, conv) VALUES "
                            "(new.rowid, new.content, 'c' || replace(new.conversation_id, '-', "
                            "'')); END"),
             QStringLiteral("{SQLITE}CREATE TRIGGER messages_fts_delete AFTER DELETE ON messages "
                            "BEGIN INSERT INTO messages_fts (messages_fts, rowid, body, conv) "
                            "VALUES ('delete', old.rowid, old.content, 'c' || "
                            "replace(old.conversation_id, '-', '')); END"),
             QStringLiteral("{SQLITE}CREATE TRIGGER messages_fts_update AFTER UPDATE OF content "
                            "ON messages BEGIN "
                            "INSERT INTO messages_fts (messages_fts, rowid, body, conv) VALUES "
                            "('delete', old.rowid, old.content, 'c' || "
                            "replace(old.conversation_id, '-', '')); "
                            "INSERT INTO messages_fts (rowid, body, conv) VALUES (new.rowid, "
                            "new.content, 'c' || replace(new.conversation_id, '-', '')); END"),
             QStringLiteral("{SQLITE}INSERT INTO messages_fts (rowid, body, conv) SELECT rowid, "
                            "content, 'c' || replace(conversation_id, '-', '') FROM messages"),
             // PostgreSQL: the words of the text with the 'simple' configuration (lower case, no
             // stemming or stop words, so every language's words are kept as written).
             QStringLiteral("{POSTGRES}CREATE INDEX messages_search ON messages USING GIN "
                            "(to_tsvector('simple', content))"),
         }},
    };
    return list;
}

QString migrationSql(const QString &statement, bool postgres)
{
    // A statement for one engine only.
    static const QLatin1String sqliteOnly("{SQLITE}"), postgresOnly("{POSTGRES}");
    if (statement.startsWith(sqliteOnly))
        return postgres ? QString() : migrationSql(statement.mid(sqliteOnly.size()), postgres);
    if (statement.startsWith(postgresOnly))
        return postgres ? migrationSql(statement.mid(postgresOnly.size()), postgres) : QString();
    QString sql = statement;
    sql.replace(QLatin1String("{UUID}"), postgres ? QLatin1String("uuid") : QLatin1String("TEXT"));
    sql.replace(QLatin1String("{TIME}"),
                postgres ? QLatin1String("timestamptz") : QLatin1String("TEXT"));
    sql.replace(QLatin1String("{JSON}"), postgres ? QLatin1String("jsonb") : QLatin1String("TEXT"));
    sql.replace(QLatin1String("{BOOL}"),
                postgres ? QLatin1String("boolean") : QLatin1String("INTEGER"));
    sql.replace(QLatin1String("{BIGSERIAL}"),
                postgres ? QLatin1String("BIGSERIAL") : QLatin1String("INTEGER"));
    sql.replace(QLatin1String("{FALSE}"), postgres ? QLatin1String("false") : QLatin1String("0"));
    sql.replace(QLatin1String("{TRUE}"), postgres ? QLatin1String("true") : QLatin1String("1"));
    return sql;
}

} // namespace tolvan::server
