// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "jsonnode.h"
#include "result.h"
#include "settings.h"

#include <functional>
#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace tolvan::host {

using CommandResult = Result<QJsonValue>;
using CommandHandler = std::function<CommandResult(const QJsonObject &args)>;

/// Where a command runs: one at a time on the main thread in arrival order, or on the worker pool.
enum class CommandThread { Main, Worker };

/// The contract between pages and host: command name → handler. A page invokes a command with one
/// JSON object of arguments and gets a future that resolves on the main thread with the JSON result
/// or the error text. Handlers decode their arguments strictly (see CommandArgs) before they act.
class CommandRegistry : public QObject
{
    Q_OBJECT
public:
    explicit CommandRegistry(QObject *parent = nullptr);

    void add(const QString &name, CommandThread thread, CommandHandler handler);
    bool contains(const QString &name) const { return m_commands.contains(name); }
    QStringList names() const;
    CommandThread threadOf(const QString &name) const;

    /// Dispatches asynchronously: main-thread commands are queued on this object's thread; worker
    /// commands run on the pool. The future finishes with the result; continuations attached with
    /// `.then(context, …)` run on the context's thread.
    QFuture<CommandResult> invoke(const QString &name, const QJsonObject &args = {});

    /// Runs `job` as a command of that thread runs: queued on this object's thread, or on the
    /// worker pool. The named commands and the host's typed calls are both dispatched here.
    template <class T> QFuture<T> dispatch(CommandThread thread, std::function<T()> job)
    {
        if (thread == CommandThread::Worker)
            return QtConcurrent::run(&m_pool, std::move(job));
        auto promise = std::make_shared<QPromise<T>>();
        QFuture<T> future = promise->future();
        promise->start();
        QMetaObject::invokeMethod(
            this,
            [promise, job = std::move(job)] {
                promise->addResult(job());
                promise->finish();
            },
            Qt::QueuedConnection);
        return future;
    }

    /// Runs a command and waits for it, spinning the event loop; for tests and tools.
    CommandResult invokeAndWait(const QString &name, const QJsonObject &args = {});

    QThreadPool *workerPool() { return &m_pool; }

private:
    struct Entry
    {
        CommandThread thread;
        CommandHandler handler;
    };
    QHash<QString, Entry> m_commands;
    QThreadPool m_pool;
};

/// Host events sent to every page: "play-sound" (`soundRequested`), "settings-changed" (one of
/// the three group signals) and "settings-reset". A page receives an event only if it listens at
/// that moment; nothing is queued for later pages. The senders are thread-safe: receivers get the
/// event on their own thread.
class HostEvents : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    void requestSound(const QString &soundFile, double volume);
    void changeNotificationSettings(const NotificationSettings &settings);
    void changeStartupSettings(const StartupSettings &settings);
    void changeFileSettings(const FileSettings &settings);
    void resetSettings(const AppSettings &settings);

signals:
    /// "play-sound": `soundFile` is "sounds/<file>", `volume` from 0 to 1.
    void soundRequested(const QString &soundFile, double volume);
    /// "settings-changed", one signal per group: the whole new group as stored.
    void notificationSettingsChanged(const tolvan::host::NotificationSettings &settings);
    void startupSettingsChanged(const tolvan::host::StartupSettings &settings);
    void fileSettingsChanged(const tolvan::host::FileSettings &settings);
    /// "settings-reset": the whole record as stored after the reset.
    void settingsReset(const tolvan::host::AppSettings &settings);
};

/// Strict decoding of one command's argument object. Every rejection names the key and the
/// command: "invalid args `startup` for command `update_startup_settings`: missing field …".
class CommandArgs
{
public:
    CommandArgs(QString command, const QJsonObject &args) : m_command(std::move(command)), m_args(args) {}

    Result<bool> flag(const QString &key) const;
    Result<QString> text(const QString &key) const;
    Result<std::optional<QString>> optionalText(const QString &key) const;
    Result<double> number(const QString &key) const;
    Result<QByteArray> bytes(const QString &key) const;
    /// The value under a required key, for decoding with a structured decoder.
    Result<JsonNode> node(const QString &key) const;
    /// Wraps a structured decoder's error into the argument error for `key`.
    template <class T>
    Result<T> decode(const QString &key, const std::function<Result<T>(const JsonNode &)> &decoder) const
    {
        TOLVAN_TRY(n, node(key));
        auto value = decoder(n);
        if (!value)
            return argError(key, value.error());
        return value;
    }

    Error argError(const QString &key, const QString &reason) const;

private:
    QString m_command;
    QJsonObject m_args;
};

/// An error answered by a command that a later part of the host will provide.
CommandResult notAvailableYet(const QString &command);

} // namespace tolvan::host
