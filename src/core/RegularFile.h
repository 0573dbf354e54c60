#pragma once

#include <memory>

#include <QByteArray>
#include <QFile>
#include <QString>

namespace klipta {

// Reading files the user or another program may have put anything at: a FIFO,
// a device, a link to /dev/zero, a directory. Such a path must never block the
// reader or feed it without end, so these helpers open without blocking, accept
// only regular files and bound every read by a size cap that also holds when
// the file lies about its size or grows while it is read.
namespace regularfile {

enum class Failure {
    none,
    missing,         // nothing at the path
    notRegularFile,  // a FIFO, device, socket or directory
    tooLarge,        // more bytes than the caller's cap
    unreadable,      // permission or I/O error
};

struct ReadResult {
    QByteArray bytes;
    Failure failure = Failure::none;
    int systemError = 0;  // errno of an unreadable or missing file, else 0

    bool ok() const { return failure == Failure::none; }
};

// The whole file at `path` when it is a regular file of at most `maxBytes`
// bytes. Never blocks on a FIFO and never reads more than `maxBytes` + 1 bytes.
ReadResult read(const QString& path, qint64 maxBytes);

// The regular file at `path` opened for reading (without blocking on a FIFO,
// which is refused), or null with `failure` (and `systemError`) set. Readers
// that stream, such as image decoders, read through it; they still bound how
// much they read themselves.
std::unique_ptr<QFile> open(const QString& path, Failure* failure = nullptr,
                            int* systemError = nullptr);
// The same for a path given as the file system's bytes, which need not be
// valid UTF-8 (a file listed from a folder).
std::unique_ptr<QFile> open(const QByteArray& nativePath, Failure* failure = nullptr,
                            int* systemError = nullptr);

// Whether `path` names a regular file (following links), without opening it.
bool isRegularFile(const QString& path);

}  // namespace regularfile
}  // namespace klipta
