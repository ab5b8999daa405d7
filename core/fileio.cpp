/*
 * Wraps POSIX calls for reading files, creating directories, changing permissions and replacing
 * files atomically, and reports every failure as text built by osErrorText. Paths are first
 * encoded into the byte form the system calls take. writeAtomically writes into a randomly named
 * sibling file, syncs and closes it, then renames it over the target, and deletes that temporary
 * file on every failure after creating it.
 */
#include "fileio.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan::fileio {

namespace {

QByteArray native(const QString &path) { return QFile::encodeName(path); }

} // namespace

QString osErrorText(int errnum)
{
    // On Linux, ENOENT gives "No such file or directory (os error 2)".
    return QStringLiteral("%1 (os error %2)").arg(QString::fromLocal8Bit(std::strerror(errnum))).arg(errnum);
}

bool exists(const QString &path)
{
    struct stat st{};
    return ::stat(native(path).constData(), &st) == 0;
}

Result<QByteArray> readAll(const QString &path)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(osErrorText(errno));
    QByteArray out;
    // Reads in 64 KiB chunks until read returns 0 and retries on EINTR. errno is saved before
    // close, because close may overwrite it.
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            return fail(osErrorText(err));
        }
        out.append(buffer, n);
    }
    ::close(fd);
    return out;
}

Status createDirectories(const QString &path)
{
    std::error_code ec;
    // The error_code overload reports failure instead of throwing. A directory that already exists
    // is not an error.
    std::filesystem::create_directories(std::filesystem::path(native(path).toStdString()), ec);
    if (ec)
        return fail(osErrorText(ec.value()));
    return {};
}

Status setMode(const QString &path, unsigned mode)
{
    if (::chmod(native(path).constData(), mode) != 0)
        return fail(osErrorText(errno));
    return {};
}

Status writeAtomically(const QString &path, const QByteArray &bytes, Mode mode)
{
    // The mode given to open is reduced by the umask.
    const unsigned bits = mode == Mode::OwnerOnly ? 0600 : 0666;
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const QByteArray target = native(path);
    QByteArray temp;
    int fd = -1;
    // O_EXCL never opens an existing file. A name collision (EEXIST) tries a new random name, any
    // other error fails at once, and 16 collisions fail with EEXIST.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = target + ".tmp-" + QByteArray::number(quint64(rng()), 36);
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits);
        if (fd < 0 && errno != EEXIST)
            return fail(osErrorText(errno));
    }
    if (fd < 0)
        return fail(osErrorText(EEXIST));

    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(temp.constData());
        return fail(osErrorText(err));
    };
    // fchmod sets exactly 0600 whatever the umask removed; for example, a umask of 0277 would have
    // left 0400.
    if (mode == Mode::OwnerOnly && ::fchmod(fd, 0600) != 0)
        return abandon(errno);
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    // write may accept fewer bytes than asked, so the loop advances past whatever was written.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon(errno);
        }
        data += n;
        left -= n;
    }
    // Syncing before the rename puts the data on disk before the target name points at it.
    if (::fsync(fd) != 0)
        return abandon(errno);
    // After a failed close the descriptor is already released, so abandon, which closes again, is
    // not used here.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        return fail(osErrorText(err));
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        return fail(osErrorText(err));
    }
    return {};
}

} // namespace tolvan::fileio
