#pragma once

#include "result.h"

#include <QByteArray>
#include <QString>

namespace tolvan::fileio {

/// The operating system's description of an errno value, worded as "<text> (os error <n>)".
QString osErrorText(int errnum);

/// True when the file's attributes can be read (it exists and is reachable).
bool exists(const QString &path);

/// Reads a whole file. The error is the OS error text.
Result<QByteArray> readAll(const QString &path);

/// Creates a directory with every missing ancestor (mode 0777 reduced by the umask).
Status createDirectories(const QString &path);

enum class Mode { Default, OwnerOnly };

/// Writes a whole file atomically: the bytes go to a temporary file in the same directory, which
/// then replaces the target by rename, so a crash mid-write never leaves a truncated target.
/// `Mode::Default` creates it 0666 reduced by the umask; `Mode::OwnerOnly` creates it 0600 from the
/// first byte, so a secret is never readable by others, not even for an instant.
/// The error is the OS error text.
Status writeAtomically(const QString &path, const QByteArray &bytes, Mode mode = Mode::Default);

/// Sets the permission bits of a file.
Status setMode(const QString &path, unsigned mode);

} // namespace tolvan::fileio
