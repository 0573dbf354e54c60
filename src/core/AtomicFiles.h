#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <sys/types.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>

namespace klipta {

// A failed file-system call, carrying its errno value. The description is the
// system's own text for that value, shown to the user unchanged.
class FileSystemError : public std::exception {
public:
    // `code` 0 (or negative) stands for an unknown failure and becomes EIO.
    explicit FileSystemError(int code);
    // A failure the system's text would not explain, with its own description.
    FileSystemError(int code, const QString& description);

    int code() const { return code_; }
    QString errorDescription() const { return description_; }
    const char* what() const noexcept override { return utf8_.constData(); }

    friend bool operator==(const FileSystemError& a, const FileSystemError& b) {
        return a.code_ == b.code_;
    }

private:
    int code_;
    QString description_;
    QByteArray utf8_;
};

// Files that appear whole or not at all: the settings store, the exports,
// the agent's captures and the installed agent tools are all written through
// these. Every function may run on any thread.
namespace files {

// Creates `directory` and any missing parents (mode 0755 before the umask);
// an existing directory is fine. Throws FileSystemError.
void makePath(const QString& directory);

// A file's bytes in pieces: written one after the other they are the file.
// Writers hand them to the system in one gathering write, so a large file
// made in parts never needs joining into one buffer.
using FilePieces = std::span<const QByteArrayView>;

// Writes all of `data` to the open descriptor, retrying short writes.
// Returns 0 or the errno value of the failure.
int writeAll(int fd, const QByteArray& data);
int writeAll(int fd, FilePieces pieces);

// Moves the file `from` to `to` unless something already stands at `to`
// (then EEXIST). File systems that refuse a no-replace rename get a hard link
// and an unlink instead, which fails on an existing name just the same.
// Returns 0 or the errno value of the failure.
int moveWithoutReplacing(const QByteArray& from, const QByteArray& to);

// The temporary files of the writes still running, so that they can be
// removed when the application quits before the writes end. Thread-safe.
class PendingWrites {
public:
    virtual ~PendingWrites() = default;

    // Records a temporary file that is being written. False once
    // abandonAll() has run: the writer then removes its file and gives up.
    // A file without a name is recorded by its descriptor's path in /proc,
    // which removing leaves alone: it goes when its descriptor is closed.
    virtual bool add(const QByteArray& temporaryPath);
    // Forgets a temporary file that its writer removed itself.
    void remove(const QByteArray& temporaryPath);
    // Runs `move` (which gives 0 or an errno value) for a recorded temporary
    // file, and forgets the file once moved. The move and abandonAll() exclude each other, so
    // the file is either moved whole or removed, never both. ECANCELED when
    // the file was abandoned.
    int commit(const QByteArray& temporaryPath, const std::function<int()>& move);
    // Removes every recorded temporary file and refuses new ones. A writer
    // still writing into a removed file wastes only its own effort. Returns
    // how many files were removed.
    int abandonAll();

private:
    std::mutex mutex_;
    QSet<QByteArray> paths_;
    bool abandoned_ = false;
};

// Background jobs that write files, counted from the moment one is started
// until its worker is done with the file, together with their temporary
// files: what the application waits for, and then gives up, when it quits.
// Thread-safe.
class WriteJobs {
public:
    // Counts a job; call before handing it to a worker, so that a quit right
    // after already waits for it. Every begin() needs one end().
    void begin();
    // The worker is done: its file is in place, or it failed and left none.
    void end();
    int running() const { return running_.load(); }
    // The temporary files of the running jobs, for WriteOptions::pending.
    PendingWrites& pending() { return pending_; }

private:
    std::atomic<int> running_{0};
    PendingWrites pending_;
};

// How a file is written.
struct WriteOptions {
    // Records the temporary file while it is written (may be null).
    PendingWrites* pending = nullptr;
    // Flush the bytes to the disk before the file is moved into place, and
    // the folder after, so that the file is whole and present even after a
    // power failure, not only after a crash. Without it, a file that
    // replaces another is swapped in without the file system writing it out
    // on the spot either.
    bool durable = true;
    // The permission bits of the new file, before the umask.
    mode_t mode = 0644;
    // Give the new file exactly `mode`, whatever the umask (installed
    // programs must stay executable and readable for what runs them).
    bool exactMode = false;
    // Replace only a regular file: anything else at the destination (a
    // symbolic link, a device, a pipe, a socket, a folder) makes the write
    // fail with EEXIST and stays as it is. A link is never followed.
    bool replaceRegularFileOnly = false;
};

// Writes a file's pieces, in order, into the file being made; answers 0 or
// the errno value of the failed write.
using PieceWriter = std::function<int(FilePieces)>;
// Makes a file's bytes while it is being written (an encoder that hands
// over each part as it finishes): gives them to `write` in order, one call
// at a time, from any thread, and answers 0, the first error `write`
// answered, or an errno value of its own.
using FileProducer = std::function<int(const PieceWriter& write)>;

// Replaces `path` whole with `data`: the bytes go to a new temporary file in
// the same folder, which then takes the destination's name, or is moved over
// the file there in one step. An existing file there stays untouched when
// anything fails, and no temporary file is left behind. The temporary file
// has no name while it is written where the file system allows that, so
// that even a process killed meanwhile leaves nothing. The new file gets
// `options.mode` before the umask. Throws FileSystemError.
void writeAtomically(const QByteArray& data, const QString& path, const WriteOptions& options);
void writeAtomically(FilePieces pieces, const QString& path, const WriteOptions& options);
void writeAtomically(const FileProducer& produce, const QString& path, const WriteOptions& options);
void writeAtomically(const QByteArray& data, const QString& path, PendingWrites* pending = nullptr);

// Writes `data` as a new file in the existing `folder`, named by the first
// of `candidateName(1)`, `candidateName(2)`, … that is free; an empty name
// ends the search with EEXIST. The bytes go to a temporary file (unnamed, or
// hidden) that is then given its name without replacing anything, so the
// file appears whole or not at all and no existing file is touched. The new file gets
// `options.mode` before the umask. Returns the path. Throws FileSystemError.
QString writeNewFile(const QByteArray& data, const QString& folder,
                     const std::function<QString(int attempt)>& candidateName,
                     const WriteOptions& options);
QString writeNewFile(FilePieces pieces, const QString& folder,
                     const std::function<QString(int attempt)>& candidateName,
                     const WriteOptions& options);
QString writeNewFile(const FileProducer& produce, const QString& folder,
                     const std::function<QString(int attempt)>& candidateName,
                     const WriteOptions& options);
QString writeNewFile(const QByteArray& data, const QString& folder,
                     const std::function<QString(int attempt)>& candidateName,
                     PendingWrites* pending = nullptr);

// Every temporary file that has a name is named ".klipta-" and six random
// letters or digits, in the folder of the file it becomes: short, so that a
// destination name may use the whole length a folder entry allows.
bool isTemporaryFileName(const QString& name);

// Removes the temporary files that writes of an earlier run left in
// `folder` when the process was killed in the middle: regular files of
// this user with a temporary name, last changed at least `minimumAge` ago,
// that no writer holds (a writer locks its temporary file until it is done
// with it, and a killed one's lock goes with it; younger files may belong to
// a write that is just starting). A missing folder is fine. Returns how many
// were removed. The writers above do this by themselves in a folder they
// write to, at most once per kLeftoverMinimumAge.
inline constexpr std::chrono::seconds kLeftoverMinimumAge{60};
int removeLeftoverTemporaryFiles(const QString& folder, std::chrono::seconds minimumAge);

// For tests: the writers behave as on a file system without unnamed
// temporary files (O_TMPFILE), giving each a hidden name while it is written.
namespace testing {
void useNamedTemporaryFiles(bool namedOnly);
}  // namespace testing

}  // namespace files

}  // namespace klipta
