#include "core/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klipta::regularfile {

namespace {

// Opens `path` for reading without ever waiting for a writer (O_NONBLOCK on a
// FIFO returns at once) and checks the descriptor itself, so a path swapped
// between a check and the open cannot slip a FIFO or a device through.
int openRegularDescriptor(const QByteArray& native, Failure& failure, int& systemError) {
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        systemError = errno;
        failure = systemError == ENOENT || systemError == ENOTDIR ? Failure::missing
                                                                  : Failure::unreadable;
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        systemError = errno;
        failure = Failure::unreadable;
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        failure = Failure::notRegularFile;
        ::close(fd);
        return -1;
    }
    // Regular files ignore O_NONBLOCK, but readers that stream should see
    // ordinary blocking semantics all the same.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    failure = Failure::none;
    return fd;
}

}  // namespace

ReadResult read(const QString& path, qint64 maxBytes) {
    ReadResult result;
    const int fd =
        openRegularDescriptor(QFile::encodeName(path), result.failure, result.systemError);
    if (fd < 0) {
        return result;
    }
    struct stat status {};
    if (::fstat(fd, &status) == 0 && status.st_size > maxBytes) {
        ::close(fd);
        result.failure = Failure::tooLarge;
        return result;
    }
    // The size is only a hint: read at most one byte past the cap, whatever
    // the file claims, so that a file growing under the reader is caught.
    const qint64 limit = maxBytes + 1;
    QByteArray bytes;
    bytes.resize(
        static_cast<qsizetype>(std::min<qint64>(limit, std::max<qint64>(status.st_size, 0) + 1)));
    qint64 used = 0;
    for (;;) {
        if (used == bytes.size()) {
            if (bytes.size() >= limit) {
                break;
            }
            bytes.resize(static_cast<qsizetype>(std::min<qint64>(limit, bytes.size() * 2 + 4096)));
        }
        const ssize_t got =
            ::read(fd, bytes.data() + used, static_cast<size_t>(bytes.size() - used));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            result.systemError = errno;
            result.failure = Failure::unreadable;
            ::close(fd);
            return result;
        }
        if (got == 0) {
            break;
        }
        used += got;
    }
    ::close(fd);
    if (used > maxBytes) {
        result.failure = Failure::tooLarge;
        return result;
    }
    bytes.truncate(static_cast<qsizetype>(used));
    result.bytes = std::move(bytes);
    return result;
}

std::unique_ptr<QFile> open(const QString& path, Failure* failure, int* systemError) {
    return open(QFile::encodeName(path), failure, systemError);
}

std::unique_ptr<QFile> open(const QByteArray& nativePath, Failure* failure, int* systemError) {
    Failure why = Failure::none;
    int error = 0;
    const int fd = openRegularDescriptor(nativePath, why, error);
    if (failure) {
        *failure = why;
    }
    if (systemError) {
        *systemError = error;
    }
    if (fd < 0) {
        return nullptr;
    }
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (failure) {
            *failure = Failure::unreadable;
        }
        return nullptr;
    }
    return file;
}

bool isRegularFile(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace klipta::regularfile
