#pragma once

#include <exception>

#include <QByteArray>
#include <QString>

namespace klipta {

// A failed file-system call, carrying its errno value. The description is the
// system's own text for that value, shown to the user unchanged.
class FileSystemError : public std::exception {
public:
    // `code` 0 (or negative) stands for an unknown failure and becomes EIO.
    explicit FileSystemError(int code);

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

// File creation helpers shared by the export paths. Every function may run on
// any thread.
namespace files {

// Creates `directory` and any missing parents (mode 0755 before the umask);
// an existing directory is fine. Throws FileSystemError.
void makePath(const QString& directory);

// Writes all of `data` to the open descriptor, retrying short writes.
// Returns 0 or the errno value of the failure.
int writeAll(int fd, const QByteArray& data);

// Replaces `path` whole with `data`: the bytes go to a new temporary file in
// the same folder, which is then renamed over the destination. An existing
// file there stays untouched when anything fails, and no temporary file is
// left behind. New files get mode 0644 before the umask. Throws
// FileSystemError.
void writeAtomically(const QByteArray& data, const QString& path);

}  // namespace files

}  // namespace klipta
