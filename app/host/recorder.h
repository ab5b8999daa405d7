// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "result.h"

#include <QDateTime>
#include <QFile>
#include <QObject>

#include <memory>

class QAudioSource;

namespace tolvan::host {

/// Records the default microphone into WAV files in a directory of its own, one file per
/// recording named by the local date and time it started ("20240131154502.wav"). Files are never
/// deleted by the application. One recording at a time.
class MicrophoneRecorder : public QObject
{
    Q_OBJECT
public:
    explicit MicrophoneRecorder(QString directory, QObject *parent = nullptr);
    ~MicrophoneRecorder() override;

    QString directory() const { return m_directory; }
    bool isRecording() const { return bool(m_source); }

    /// Fails without a microphone, while a recording runs, or when the file cannot be created.
    Status start();
    /// Ends the recording and answers the path of its WAV file.
    Result<QString> stop();

    /// The file a recording started at `when` goes to (a free name in the directory).
    QString pathFor(const QDateTime &when) const;

private:
    QString m_directory;
    std::unique_ptr<QAudioSource> m_source;
    QFile m_file;
    int m_sampleRate = 0;
    int m_channels = 0;
    int m_bytesPerSample = 0;
    bool m_float = false;
};

} // namespace tolvan::host
