#include "preview/FileSystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace klipta {

FileSystemError::FileSystemError(int code)
    : code_(code > 0 ? code : EIO),
      description_(qt_error_string(code_)),
      utf8_(description_.toUtf8()) {
}

namespace files {

void makePath(const QString& directory) {
    const QString clean = QDir::cleanPath(QDir(directory).absolutePath());
    // Walk up to the first folder that exists, then create downwards, so that
    // the error reported is the one of the folder that could not be made.
    QStringList missing;
    QString current = clean;
    for (;;) {
        struct stat st {};
        if (::stat(QFile::encodeName(current).constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                throw FileSystemError(ENOTDIR);
            }
            break;
        }
        if (errno != ENOENT) {
            throw FileSystemError(errno);
        }
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        if (parent == current) {
            break;
        }
        current = parent;
    }
    for (const QString& folder : missing) {
        if (::mkdir(QFile::encodeName(folder).constData(), 0755) != 0 && errno != EEXIST) {
            throw FileSystemError(errno);
        }
    }
}

int writeAll(int fd, const QByteArray& data) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        p += n;
        left -= n;
    }
    return 0;
}

void writeAtomically(const QByteArray& data, const QString& path) {
    const QFileInfo destination(path);
    const QByteArray target = QFile::encodeName(destination.absoluteFilePath());
    QByteArray temporary;
    int fd = -1;
    // A hidden name beside the destination, so that the rename stays on one
    // file system; a fresh random part per try keeps other files safe.
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = QFile::encodeName(destination.absolutePath() + QLatin1String("/.") +
                                      destination.fileName() + QLatin1Char('.') +
                                      QUuid::createUuid().toString(QUuid::Id128).left(12) +
                                      QLatin1String(".tmp"));
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && (errno != EEXIST || attempt > 100)) {
            throw FileSystemError(errno);
        }
    }
    int error = writeAll(fd, data);
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.constData(), target.constData()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.constData());
        throw FileSystemError(error);
    }
}

}  // namespace files

}  // namespace klipta
