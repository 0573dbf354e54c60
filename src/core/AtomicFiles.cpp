#include "core/AtomicFiles.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>

namespace klipta {

FileSystemError::FileSystemError(int code)
    : code_(code > 0 ? code : EIO),
      description_(qt_error_string(code_)),
      utf8_(description_.toUtf8()) {
}

FileSystemError::FileSystemError(int code, const QString& description)
    : code_(code > 0 ? code : EIO), description_(description), utf8_(description_.toUtf8()) {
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
    const QByteArrayView one(data);
    return writeAll(fd, FilePieces(&one, 1));
}

int writeAll(int fd, FilePieces pieces) {
    std::size_t next = 0;  // the first piece not yet written whole
    qsizetype offset = 0;  // bytes of it already written
    while (next < pieces.size()) {
        iovec vectors[64];
        int count = 0;
        for (std::size_t i = next; i < pieces.size() && count < 64; ++i) {
            const qsizetype skip = i == next ? offset : 0;
            if (pieces[i].size() > skip) {
                vectors[count].iov_base = const_cast<char*>(pieces[i].data() + skip);
                vectors[count].iov_len = static_cast<std::size_t>(pieces[i].size() - skip);
                ++count;
            }
        }
        if (count == 0) {
            break;
        }
        ssize_t n = ::writev(fd, vectors, count);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // Past the pieces written whole, into the one written in part.
        while (next < pieces.size() && n >= pieces[next].size() - offset) {
            n -= pieces[next].size() - offset;
            offset = 0;
            ++next;
        }
        offset += n;
    }
    return 0;
}

int moveWithoutReplacing(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    if (::link(from.constData(), to.constData()) != 0) {
        return errno;
    }
    ::unlink(from.constData());
    return 0;
}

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

void WriteJobs::begin() {
    running_.fetch_add(1);
}

void WriteJobs::end() {
    running_.fetch_sub(1);
}

namespace {

constexpr char kTemporaryPrefix[] = ".klipta-";
constexpr int kTemporaryRandomLength = 6;

QString randomLetters(int count) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        out.append(QLatin1Char(kAlphabet[QRandomGenerator::global()->bounded(62)]));
    }
    return out;
}

// What stands at a destination that is not a regular file, in the words of
// the message; empty for a regular file or nothing.
QString nonRegularKind(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || S_ISREG(st.st_mode)) {
        return {};
    }
    if (S_ISLNK(st.st_mode)) {
        return QStringLiteral("符号链接");
    }
    if (S_ISDIR(st.st_mode)) {
        return QStringLiteral("文件夹");
    }
    if (S_ISFIFO(st.st_mode)) {
        return QStringLiteral("命名管道");
    }
    if (S_ISSOCK(st.st_mode)) {
        return QStringLiteral("套接字");
    }
    return QStringLiteral("设备文件");
}

std::atomic<bool> namedFilesOnly{false};

// Whether an unnamed file can be given a name: linkat() reaches it through
// its descriptor's entry in /proc (the alternative, AT_EMPTY_PATH, needs a
// capability a user does not have).
bool canNameUnnamedFiles() {
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available && !namedFilesOnly.load();
}

// Takes the lock of the file open at `fd` for as long as it (or a copy of
// it) stays open. A writer holds its temporary file's lock until the file is
// placed or removed, which tells a sweep for leftovers (see
// removeLeftoverTemporaryFiles) that a live writer is at work on it. False
// when another holds the lock; a file system without locks answers true,
// and only a file's age then tells a leftover.
bool lockUnlessHeld(int fd) {
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 || errno != EWOULDBLOCK;
}

// Folders swept for leftovers lately, and when: one that is written to
// often is looked through at most once per sweep interval.
class SweptFolders {
public:
    // True when `folder` is due for a sweep, which the caller then does.
    bool claim(const QByteArray& folder) {
        const auto now = std::chrono::steady_clock::now();
        const std::lock_guard lock(mutex_);
        const auto found = swept_.find(folder);
        if (found != swept_.end() && now - found->second < kSweepInterval) {
            return false;
        }
        // Forgetting them all now and then bounds the list; a folder swept
        // again early costs one look through it.
        if (swept_.size() >= kMaxRemembered) {
            swept_.clear();
        }
        swept_[folder] = now;
        return true;
    }

private:
    static constexpr auto kSweepInterval = kLeftoverMinimumAge;
    static constexpr std::size_t kMaxRemembered = 256;
    std::mutex mutex_;
    std::map<QByteArray, std::chrono::steady_clock::time_point> swept_;
};

SweptFolders& sweptFolders() {
    static SweptFolders folders;
    return folders;
}

// What killed writers left in `folder` goes the next time this application
// writes there, once that write's file has its name: the write does not wait
// for a look through a folder that may hold thousands of files.
void sweepAfterWrite(const QString& folder) {
    if (sweptFolders().claim(QFile::encodeName(folder))) {
        removeLeftoverTemporaryFiles(folder, kLeftoverMinimumAge);
    }
}

// How much of a temporary file reaches the disk before it gets its name.
enum class Flush {
    none,
    // The whole file, its metadata too: nothing is left to write out when
    // the name appears.
    wholeBeforeName,
    // Only the bytes; the metadata follow once the file has its name
    // (TemporaryFile::finishFlush), so that the name appears one flush of the
    // journal sooner. Files that cannot be flushed that way (a named
    // temporary file, a file system without sync_file_range) are flushed
    // whole first.
    dataBeforeName,
};

// A temporary file being written in the destination's folder, so that the
// final move stays on one file system. Where the file system allows it, the
// file has no name at all until it is complete (O_TMPFILE): a process killed
// while it writes leaves nothing behind, in any folder. Elsewhere it has a
// hidden name, as mkostemp names its files, which the folder's owner removes
// later (removeLeftoverTemporaryFiles). Either way it is created with the
// final file's mode, so that the umask applies as it does to any new file.
class TemporaryFile {
public:
    // Throws FileSystemError.
    TemporaryFile(const QString& folder, const WriteOptions& options)
        : folder_(QFile::encodeName(folder)), pending_(options.pending) {
        if (canNameUnnamedFiles()) {
            fd_ = ::open(folder_.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, options.mode);
        }
        if (fd_ >= 0) {
            // Its name for linkat() and for the pending writes while it has
            // no other; removing that name does nothing.
            path_ = "/proc/self/fd/" + QByteArray::number(fd_);
            unnamed_ = true;
            // It may get a hidden name for a moment (replace()).
            lockUnlessHeld(fd_);
        } else {
            fd_ = createHidden(&path_, options.mode);
        }
        // The lock lasts until the file is placed or discarded, also once
        // the descriptor it is written through is closed.
        lockFd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        if (options.exactMode && ::fchmod(fd_, options.mode) != 0) {
            const int error = errno;
            discard();
            throw FileSystemError(error);
        }
        if (pending_ && !pending_->add(path_)) {
            discard();
            throw FileSystemError(ECANCELED);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!placed_) {
            discard();
        } else if (fd_ >= 0) {
            ::close(fd_);
        }
        if (lockFd_ >= 0) {
            ::close(lockFd_);
            lockFd_ = -1;
        }
    }

    // Writes all that `produce` makes. `flush` says how much of it reaches
    // the disk before the file gets its name. Throws FileSystemError.
    void write(const FileProducer& produce, Flush flush) {
        const int fd = fd_;
        int error = produce([fd](FilePieces pieces) { return writeAll(fd, pieces); });
        if (error == 0 && flush == Flush::dataBeforeName && unnamed_) {
            // The bytes themselves go out and are waited for, but not the
            // file's metadata: that is left to finishFlush() after the name.
            // The blocks the write-out allocates are recorded before the
            // name is, and journaling file systems commit in order, so
            // a name that survives a power failure leads to the whole file.
            const unsigned all =
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
            if (::sync_file_range(fd_, 0, 0, all) == 0) {
                needsFlushAfterName_ = true;
            } else if (errno == EIO || errno == ENOSPC) {
                error = errno;
            } else {
                flush = Flush::wholeBeforeName;  // not supported here
            }
        } else if (flush == Flush::dataBeforeName) {
            flush = Flush::wholeBeforeName;  // a named file: its rename is not ordered after it
        }
        if (error == 0 && flush == Flush::wholeBeforeName && ::fsync(fd_) != 0) {
            error = errno;
        }
        // An unnamed file stays open: its descriptor is how it gets a name.
        if (!unnamed_) {
            if (::close(fd_) != 0 && error == 0) {
                error = errno;
            }
            fd_ = -1;
        }
        if (error != 0) {
            throw FileSystemError(error);
        }
    }

    // Gives the file the name `to` unless something stands there (EEXIST).
    // Returns 0 or the errno value of the failure.
    int placeNew(const QByteArray& to) {
        return commit([&] { return unnamed_ ? linkTo(to) : moveWithoutReplacing(path_, to); });
    }

    // Completes a Flush::dataBeforeName write once the file has its name
    // `named`: the file's metadata go to the disk. On failure the name is
    // taken away again, so that no file stands there that was not flushed.
    // Throws FileSystemError.
    void finishFlush(const QByteArray& named) {
        if (!needsFlushAfterName_) {
            return;
        }
        needsFlushAfterName_ = false;
        if (::fsync(fd_) != 0) {
            const int error = errno;
            ::unlink(named.constData());
            throw FileSystemError(error);
        }
    }

    // Puts the file at `to` with `replace(from, to)`, which moves the named
    // file `from` over whatever stands at `to` (0 or an errno value; it may
    // throw). An unnamed file simply takes the name when nothing stands
    // there; otherwise it first gets a hidden name beside `to`, for the few
    // calls the replacement takes.
    int replace(const QByteArray& to,
                const std::function<int(const QByteArray& from, const QByteArray& to)>& replace) {
        return commit([&]() -> int {
            if (!unnamed_) {
                return replace(path_, to);
            }
            const int direct = linkTo(to);
            if (direct != EEXIST) {
                return direct;
            }
            QByteArray hidden;
            for (int attempt = 0;; ++attempt) {
                hidden = folder_ + '/' + kTemporaryPrefix +
                         QFile::encodeName(randomLetters(kTemporaryRandomLength));
                const int error = linkTo(hidden);
                if (error == 0) {
                    break;
                }
                if (error != EEXIST || attempt > 100) {
                    return error;
                }
            }
            int error = EIO;
            const auto removeHidden = qScopeGuard([&] {
                if (error != 0) {
                    ::unlink(hidden.constData());
                }
            });
            error = replace(hidden, to);
            return error;
        });
    }

private:
    // Creates a file with a new hidden name in the folder, with `mode`
    // before the umask as an unnamed file gets it, and marks it as being
    // written; answers its descriptor and sets `path`. Throws
    // FileSystemError.
    int createHidden(QByteArray* path, mode_t mode) const {
        const QByteArray stem = folder_ + '/' + kTemporaryPrefix;
        for (int attempt = 0;; ++attempt) {
            *path = stem + QFile::encodeName(randomLetters(kTemporaryRandomLength));
            const int fd = ::open(path->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd < 0) {
                if (errno != EEXIST || attempt > 100) {
                    throw FileSystemError(errno);
                }
                continue;
            }
            // A sweep of another writer may have taken the new file for a
            // leftover in the moment before it was marked: then it is, or
            // is about to be, removed, and another name is tried.
            struct stat st {};
            if (lockUnlessHeld(fd) && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
                return fd;
            }
            ::close(fd);
        }
    }

    int linkTo(const QByteArray& to) const {
        return ::linkat(AT_FDCWD, path_.constData(), AT_FDCWD, to.constData(), AT_SYMLINK_FOLLOW) ==
                       0
                   ? 0
                   : errno;
    }

    // Runs `place` under the pending writes' lock, so that it and
    // abandonAll() exclude each other; on success the file is no longer
    // this object's to remove.
    int commit(const std::function<int()>& place) {
        const int error = pending_ ? pending_->commit(path_, place) : place();
        placed_ = error == 0;
        return error;
    }

    void discard() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (!unnamed_) {
            ::unlink(path_.constData());
        }
        if (lockFd_ >= 0) {
            ::close(lockFd_);
            lockFd_ = -1;
        }
        if (pending_) {
            pending_->remove(path_);
        }
    }

    QByteArray folder_;
    PendingWrites* pending_;
    QByteArray path_;
    int fd_ = -1;
    // Holds the file's lock (lockUnlessHeld) until it is placed or removed.
    int lockFd_ = -1;
    bool unnamed_ = false;
    bool placed_ = false;
    bool needsFlushAfterName_ = false;
};

// Makes a rename in `folder` survive a power failure. Best effort: the file
// itself is already whole, and some file systems refuse to sync a folder.
void syncFolder(const QString& folder) {
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Replaces the regular file at `to` with the file `from`, without the rename
// over an existing file that makes ext4 (and others) start writing the new
// file's data out on the spot, a guard for programs that never flush which
// costs more than the write itself for a large file. The two are swapped in
// one step instead, so that `to` names the old file or the new one at every
// moment, and the old file, now under the temporary name, is removed.
// Anything but a regular file at `to` goes through rename() as before.
// Returns 0 or the errno value of the failure.
int replaceSwapping(const QByteArray& from, const QByteArray& to) {
    struct stat st {};
    const bool regular = ::lstat(to.constData(), &st) == 0 && S_ISREG(st.st_mode);
    if (!regular ||
        ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) != 0) {
        return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
    }
    // Something else may have taken the destination's place since it was
    // looked at: only a file is removed; a folder is swapped back, and the
    // write fails as rename() would have.
    if (::lstat(from.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
        ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE);
        return EISDIR;
    }
    ::unlink(from.constData());
    return 0;
}

// The names earlier builds gave their temporary files.
bool isEarlierTemporaryFileName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral(
        "^(?:\\..+\\.tmp\\.[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-"
        "[0-9A-Fa-f]{12}|\\.Klipta-[0-9a-f]{12}\\.partial|\\..+\\.[0-9a-f]{12}\\.tmp)$"));
    return pattern.match(name).hasMatch();
}

}  // namespace

void writeAtomically(const QByteArray& data, const QString& path, PendingWrites* pending) {
    writeAtomically(data, path, WriteOptions{pending});
}

void writeAtomically(const QByteArray& data, const QString& path, const WriteOptions& options) {
    const QByteArrayView one(data);
    writeAtomically(FilePieces(&one, 1), path, options);
}

void writeAtomically(FilePieces pieces, const QString& path, const WriteOptions& options) {
    writeAtomically([pieces](const PieceWriter& write) { return write(pieces); }, path, options);
}

void writeAtomically(const FileProducer& produce, const QString& path,
                     const WriteOptions& options) {
    const QFileInfo destination(path);
    const QByteArray target = QFile::encodeName(destination.absoluteFilePath());
    TemporaryFile temporary(destination.absolutePath(), options);
    temporary.write(produce, options.durable ? Flush::wholeBeforeName : Flush::none);
    const int error = temporary.replace(target, [&](const QByteArray& from, const QByteArray& to) {
        // Looked at just before the move: rename() replaces a link or a
        // device node as readily as a file.
        if (options.replaceRegularFileOnly) {
            if (const QString kind = nonRegularKind(to); !kind.isEmpty()) {
                throw FileSystemError(
                    EEXIST, QStringLiteral("目标已存在且不是普通文件（%1），未作改动").arg(kind));
            }
        }
        if (!options.durable) {
            return replaceSwapping(from, to);
        }
        // A flushed file has nothing left for the file system to write out.
        return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
    });
    if (error != 0) {
        throw FileSystemError(error);
    }
    if (options.durable) {
        syncFolder(destination.absolutePath());
    }
    sweepAfterWrite(destination.absolutePath());
}

QString writeNewFile(const QByteArray& data, const QString& folder,
                     const std::function<QString(int attempt)>& candidateName,
                     PendingWrites* pending) {
    return writeNewFile(data, folder, candidateName, WriteOptions{pending});
}

QString writeNewFile(const QByteArray& data, const QString& folder,
                     const std::function<QString(int attempt)>& candidateName,
                     const WriteOptions& options) {
    const QByteArrayView one(data);
    return writeNewFile(FilePieces(&one, 1), folder, candidateName, options);
}

QString writeNewFile(FilePieces pieces, const QString& folder,
                     const std::function<QString(int attempt)>& candidateName,
                     const WriteOptions& options) {
    return writeNewFile([pieces](const PieceWriter& write) { return write(pieces); }, folder,
                        candidateName, options);
}

QString writeNewFile(const FileProducer& produce, const QString& folder,
                     const std::function<QString(int attempt)>& candidateName,
                     const WriteOptions& options) {
    const QString directory = QDir(folder).absolutePath();
    TemporaryFile temporary(directory, options);
    // Nothing stands at the name yet, so the file may appear before its
    // metadata are flushed: whoever looks finds it whole, and the caller
    // hears of it only once it is on the disk with its folder entry.
    temporary.write(produce, options.durable ? Flush::dataBeforeName : Flush::none);
    for (int attempt = 1;; ++attempt) {
        const QString name = candidateName(attempt);
        if (name.isEmpty()) {
            throw FileSystemError(EEXIST);
        }
        const QString path = directory + QLatin1Char('/') + name;
        const QByteArray encoded = QFile::encodeName(path);
        const int error = temporary.placeNew(encoded);
        if (error == 0) {
            temporary.finishFlush(encoded);
            if (options.durable) {
                syncFolder(directory);
            }
            sweepAfterWrite(directory);
            return path;
        }
        if (error != EEXIST) {
            throw FileSystemError(error);
        }
    }
}

bool isTemporaryFileName(const QString& name) {
    const qsizetype prefix = qsizetype(sizeof(kTemporaryPrefix) - 1);
    if (name.size() != prefix + kTemporaryRandomLength ||
        !name.startsWith(QLatin1String(kTemporaryPrefix))) {
        return false;
    }
    for (qsizetype i = prefix; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c.unicode() >= 0x80 || !c.isLetterOrNumber()) {
            return false;
        }
    }
    return true;
}

int removeLeftoverTemporaryFiles(const QString& folder, std::chrono::seconds minimumAge) {
    const QByteArray encodedFolder = QFile::encodeName(folder);
    DIR* dir = ::opendir(encodedFolder.constData());
    if (dir == nullptr) {
        return 0;
    }
    const int dirFd = ::dirfd(dir);
    const auto now = std::chrono::system_clock::now();
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        // Every temporary name, of this build and earlier ones, is hidden.
        if (entry->d_name[0] != '.') {
            continue;
        }
        const QString name = QFile::decodeName(entry->d_name);
        if (!isTemporaryFileName(name) && !isEarlierTemporaryFileName(name)) {
            continue;
        }
        // Opened without following a link or waiting on a pipe, and judged
        // by what was opened.
        const int fd =
            ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const auto close = qScopeGuard([fd] { ::close(fd); });
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            continue;
        }
        const auto changed = std::chrono::system_clock::time_point(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (now - changed < minimumAge) {
            continue;
        }
        // A writer that is still at work (a slow disk, a large file) holds
        // the file's lock; the lock of one that was killed went with it.
        if (!lockUnlessHeld(fd)) {
            continue;
        }
        // Removed only while the name still stands for the file judged.
        struct stat named {};
        if (::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == st.st_dev && named.st_ino == st.st_ino &&
            ::unlinkat(dirFd, entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    ::closedir(dir);
    return removed;
}

namespace testing {

void useNamedTemporaryFiles(bool namedOnly) {
    namedFilesOnly.store(namedOnly);
}

}  // namespace testing

}  // namespace files

}  // namespace klipta
