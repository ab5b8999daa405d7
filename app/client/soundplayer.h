// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "result.h"

#include <chrono>
#include <functional>
#include <memory>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <QUrl>

namespace tolvan::host {
class PageContext;
}

namespace tolvan::client {

class SettingsMirror;

/// One audio element: a loaded sound file that can be started over at a volume.
class SoundElement
{
public:
    virtual ~SoundElement() = default;
    /// Rewinds to the start (a sound still playing starts over), sets the volume (0..1) and plays.
    /// A refusal that is known at once is returned; later refusals go to the backend's callback.
    virtual Status restart(double volume) = 0;
};

/// Makes audio elements. The default one plays through Qt Multimedia; tests put in one that
/// records what would play.
class SoundBackend
{
public:
    virtual ~SoundBackend() = default;
    /// `onRefused` is called with the reason whenever the element later refuses to play.
    virtual Result<std::shared_ptr<SoundElement>>
    createElement(const QUrl &source, std::function<void(const QString &)> onRefused) = 0;
};

/// Qt Multimedia backend: each file is decoded once per process, at its first play (decoding
/// loads the media framework and its decoders, which a session without sounds never needs); each
/// play of an element goes through a fresh audio sink, so one play's end (or failure) never
/// silences the next.
std::unique_ptr<SoundBackend> makeMediaSoundBackend();

/// Plays the application's sounds in one window. Asking for a sound (`play`) goes through the
/// host, which sends "play-sound" to every window; each window's player then plays the file at
/// event volume × its own `soundVolume` / 100, one element per file, restarted rather than
/// overlapped. Also repeats a sound type at an interval (ringing), one repetition per window.
class SoundPlayer : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the window's client core")
    Q_PROPERTY(QString loopingSoundType READ loopingSoundType NOTIFY loopingSoundTypeChanged)
    Q_PROPERTY(bool initialized READ isInitialized CONSTANT)
public:
    using Delay =
        std::function<void(std::chrono::milliseconds, QObject *context, std::function<void()>)>;

    SoundPlayer(host::PageContext *page, SettingsMirror *settings, QObject *parent = nullptr);
    /// With a given backend (tests, or a platform without Qt Multimedia output).
    SoundPlayer(host::PageContext *page, SettingsMirror *settings,
                std::unique_ptr<SoundBackend> backend, QObject *parent = nullptr);
    ~SoundPlayer() override;

    /// Asks the host to play a sound type at `soundVolume` / 100, unless sounds are off (then
    /// nothing is sent). Fails, after logging, when the host command fails.
    QFuture<Status> play(const QString &soundType);
    QFuture<Status> playMessageSound() { return play(QStringLiteral("message")); }
    QFuture<Status> playNudgeSound() { return play(QStringLiteral("nudge")); }
    /// As `play` but also with sounds off; failures are only logged.
    QFuture<void> previewSound(const QString &soundType);
    /// Plays a sound file ("sounds/nudge.mp3") at event volume × `soundVolume` / 100.
    void playAudioFile(const QString &soundFile, double volume);

    /// Plays the type now and again each `interval` after the host answered the previous request;
    /// replaces any running repetition.
    Q_INVOKABLE void startLooping(const QString &soundType, int intervalMs = 2000);
    /// Ends the repetition; a sound already playing plays to its end.
    Q_INVOKABLE void stopLooping();

    Q_INVOKABLE void playSound(const QString &soundType) { (void)play(soundType); }
    Q_INVOKABLE void preview(const QString &soundType) { (void)previewSound(soundType); }

    QString loopingSoundType() const { return m_loopingSoundType; }
    bool isInitialized() const { return m_initialized; }
    /// Number of distinct files that have an element.
    int elementCount() const { return int(m_elements.size()); }

    /// Replaces how the repetition waits (tests drive the waits by hand).
    void setDelay(Delay delay) { m_delay = std::move(delay); }

signals:
    void loopingSoundTypeChanged();

private:
    void scheduleNext(quint64 generation, const QString &soundType,
                      std::chrono::milliseconds interval);
    void setLoopingSoundType(const QString &type);
    QFuture<Status> requestSound(const QString &soundType);

    QPointer<host::PageContext> m_page;
    QPointer<SettingsMirror> m_settings;
    std::unique_ptr<SoundBackend> m_backend;
    QHash<QString, std::shared_ptr<SoundElement>> m_elements;
    bool m_initialized = false;
    QString m_loopingSoundType;
    quint64 m_loopGeneration = 0;
    Delay m_delay;
};

} // namespace tolvan::client
