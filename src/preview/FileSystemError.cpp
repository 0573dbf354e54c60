/*
 * Writes files so that a reader of the final path finds a whole file and not a half-written one.
 * Data goes to a hidden temporary file in the destination's folder, is flushed, and is then moved
 * into place, either replacing what is there or taking the first free name. A PendingWrites
 * object, if given, tracks the temporary paths so that abandonAll can delete them and refuse
 * further writes; its mutex decides whether a move or the abandonment comes first. The low-level
 * helpers return 0 or an errno value, and the functions built on them throw FileSystemError.
 */
#include "preview/FileSystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace klipta {

// Zero and negative codes become EIO, so the error never carries a value that reads as success.
FileSystemError::FileSystemError(int code)
    : code_(code > 0 ? code : EIO),
      description_(qt_error_string(code_)),
      utf8_(description_.toUtf8()) {
}

namespace files {

// Creates the folder with all missing parents. With only /a present, /a/b/c collects /a/b and
// /a/b/c in that order and makes them one after the other. A folder that already exists is no
// error, while another kind of file in its place gives ENOTDIR.
void makePath(const QString& directory) {
    // Made absolute and cleaned first, so that a trailing slash or ".." does not disturb the climb
    // from parent to parent.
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
        // Only a missing entry is a reason to climb on; others, such as a denied permission, are
        // reported as they are.
        if (errno != ENOENT) {
            throw FileSystemError(errno);
        }
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        // The root is its own parent, so the loop has to end there.
        if (parent == current) {
            break;
        }
        current = parent;
    }
    for (const QString& folder : missing) {
        // EEXIST is accepted because another process may have made the folder since the check
        // above.
        if (::mkdir(QFile::encodeName(folder).constData(), 0755) != 0 && errno != EEXIST) {
            throw FileSystemError(errno);
        }
    }
}

// One write may take only part of the data, so this goes on from where the last one stopped. A
// call interrupted by a signal is repeated. Returns 0 or the errno value; empty data returns 0
// without a write.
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

// Returns 0, or an errno value that is EEXIST if `to` is already taken.
int moveWithoutReplacing(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // EINVAL and ENOSYS can mean that the file system or the kernel lacks this kind of rename;
    // other errors are final.
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A hard link also fails with EEXIST if the target exists, so nothing is replaced on this path
    // either. The file has both names until the old one is unlinked.
    if (::link(from.constData(), to.constData()) != 0) {
        return errno;
    }
    ::unlink(from.constData());
    return 0;
}

// Returns false once abandonAll has run; the path is then not tracked, and the caller has to
// delete the file itself.
bool PendingWrites::add(const QByteArray& temporaryPath) {
    const std::lock_guard lock(mutex_);
    if (abandoned_) {
        return false;
    }
    paths_.insert(temporaryPath);
    return true;
}

void PendingWrites::remove(const QByteArray& temporaryPath) {
    const std::lock_guard lock(mutex_);
    paths_.remove(temporaryPath);
}

// `move` runs with the mutex held, so abandonAll cannot delete the file between the check and the
// move. A path no longer tracked gives ECANCELED. After a failed move the path stays tracked, so
// the caller can try another target.
int PendingWrites::commit(const QByteArray& temporaryPath, const std::function<int()>& move) {
    const std::lock_guard lock(mutex_);
    if (!paths_.contains(temporaryPath)) {
        return ECANCELED;
    }
    const int error = move();
    if (error == 0) {
        paths_.remove(temporaryPath);
    }
    return error;
}

// Deletes the tracked files and returns how many were really removed. Moves that were committed
// earlier are not touched, as their paths have left the set.
int PendingWrites::abandonAll() {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
    int removed = 0;
    for (const QByteArray& path : std::as_const(paths_)) {
        if (::unlink(path.constData()) == 0) {
            ++removed;
        }
    }
    paths_.clear();
    return removed;
}

namespace {

// A temporary file being written: a hidden name in the destination's folder,
// so that the final move stays on one file system.
class TemporaryFile {
public:
    // `stem` is the folder and the hidden name's start; a random part and
    // `suffix` follow. Throws FileSystemError.
    TemporaryFile(const QString& stem, const QString& suffix, PendingWrites* pending)
        : pending_(pending) {
        for (int attempt = 0; fd_ < 0; ++attempt) {
            path_ = QFile::encodeName(stem + QUuid::createUuid().toString(QUuid::Id128).left(12) +
                                      suffix);
            // O_EXCL makes the call fail if the name exists, so a file of someone else is never
            // opened. Only that collision is retried with a new random part, and the 102nd in a
            // row is thrown.
            fd_ = ::open(path_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd_ < 0 && (errno != EEXIST || attempt > 100)) {
                throw FileSystemError(errno);
            }
        }
        if (pending_ && !pending_->add(path_)) {
            // The destructor does not run when a constructor throws, so the file has to be closed
            // and deleted here.
            discard();
            throw FileSystemError(ECANCELED);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!moved_) {
            discard();
        }
    }

    // Writes all of `data` and flushes it to the disk, so that the file
    // moved into place is whole even after a crash. Throws FileSystemError.
    void write(const QByteArray& data) {
        int error = writeAll(fd_, data);
        if (error == 0 && ::fsync(fd_) != 0) {
            error = errno;
        }
        // Closed even after a failed write, and the first error is the one kept. An error from
        // close counts too, since some file systems report a failed write only then.
        if (::close(fd_) != 0 && error == 0) {
            error = errno;
        }
        // Marks the descriptor as closed, so that discard() does not close the same number again.
        fd_ = -1;
        if (error != 0) {
            throw FileSystemError(error);
        }
    }

    // Runs `move` (0 or an errno value) on the temporary path; on success the
    // file is no longer this object's to remove.
    int moveInto(const std::function<int(const QByteArray&)>& move) {
        // With a tracker the move goes through commit, which may refuse it with ECANCELED; without
        // one it runs directly.
        const auto run = [&] { return move(path_); };
        const int error = pending_ ? pending_->commit(path_, run) : run();
        // Stays false after a failure, so the destructor still deletes the file, and moveInto may
        // be called again.
        moved_ = error == 0;
        return error;
    }

private:
    void discard() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        ::unlink(path_.constData());
        if (pending_) {
            pending_->remove(path_);
        }
    }

    // May be null. It is not owned and must outlive this object, whose destructor can still use
    // it.
    PendingWrites* pending_;
    QByteArray path_;
    int fd_ = -1;
    bool moved_ = false;
};

}  // namespace

// Replaces an existing file at `path` in one step. For /a/shot.png the temporary file is named
// /a/.shot.png., then 12 random hex digits, then .tmp. On any error the old file stays as it was.
void writeAtomically(const QByteArray& data, const QString& path, PendingWrites* pending) {
    const QFileInfo destination(path);
    const QByteArray target = QFile::encodeName(destination.absoluteFilePath());
    TemporaryFile temporary(destination.absolutePath() + QLatin1String("/.") +
                                destination.fileName() + QLatin1Char('.'),
                            QStringLiteral(".tmp"), pending);
    temporary.write(data);
    const int error = temporary.moveInto([&](const QByteArray& from) {
        return ::rename(from.constData(), target.constData()) == 0 ? 0 : errno;
    });
    if (error != 0) {
        throw FileSystemError(error);
    }
}

// Writes the data once and then tries names until one is free; returns the path used.
// `candidateName` is asked with 1, 2, 3 and so on, and ends the search with an empty name, which
// is thrown as EEXIST.
QString writeNewFile(const QByteArray& data, const QString& folder,
                     const std::function<QString(int attempt)>& candidateName,
                     PendingWrites* pending) {
    const QString directory = QDir(folder).absolutePath();
    // Not a screenshot's extension, so that nothing lists a file in progress.
    TemporaryFile temporary(directory + QStringLiteral("/.Klipta-"), QStringLiteral(".partial"),
                            pending);
    temporary.write(data);
    for (int attempt = 1;; ++attempt) {
        const QString name = candidateName(attempt);
        if (name.isEmpty()) {
            throw FileSystemError(EEXIST);
        }
        const QString path = directory + QLatin1Char('/') + name;
        const QByteArray encoded = QFile::encodeName(path);
        const int error = temporary.moveInto(
            [&](const QByteArray& from) { return moveWithoutReplacing(from, encoded); });
        if (error == 0) {
            return path;
        }
        // Only a taken name leads to the next attempt; other errors would most likely repeat, so
        // they end the loop.
        if (error != EEXIST) {
            throw FileSystemError(error);
        }
    }
}

}  // namespace files

}  // namespace klipta
