#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "core/AtomicFiles.h"

// Where agent captures are written, and how: stateless helpers that run on
// any thread.
namespace klipta::agentfiles {

// A file-system failure; the message (Chinese, with the system's reason) is
// what the capture answers.
class FileError : public std::runtime_error {
public:
    explicit FileError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

struct OutputTarget {
    // The file to write.
    QString path;
    // A generated name in the agents folder: never replaces an existing file
    // (a fresh suffix is drawn instead). A requested path replaces.
    bool generatedName = false;
    // The folders made for this file, outermost first: a capture that ends
    // without its file removes them again.
    QStringList createdFolders;
};

// "~" and "~/…" are the home folder, "~user/…" that user's home folder;
// nothing when no user has that name. Other paths come back unchanged.
std::optional<QString> expandTilde(const QString& path);

// Removes the folders a target's resolution created, innermost first, as
// long as each is empty (something put there since stays, and so does
// everything above it).
void removeCreatedFolders(const OutputTarget& target);

// "Klipta-" + local time as yyyy-MM-dd-HHmmss + "-" + six random lower-case
// hexadecimal digits + "." + extension.
QString defaultFileName(const QDateTime& localTime, const QString& extension);

// The requested path (trimmed, "~" expanded, relative to the current folder,
// "." and ".." removed) with its parent folder created, or, when none is
// requested or it is blank, a new name in `agentsFolder`, created too.
// Throws FileError when a folder cannot be created (and then removes the
// ones it made), and, before creating anything, when the requested path
// names a folder ("~", or a path that ends in "/" or whose last component
// is "." or "..") or the home folder of a user that does not exist.
OutputTarget resolveOutputPath(const std::optional<std::string>& requestedPath,
                               const QString& agentsFolder, const QString& extension);

// Writes `data` to a temporary file beside the target and moves it into place
// in one step, so a reader sees the old file or the new one, never a part.
// Only a regular file is replaced: a link, device, pipe, socket or folder at
// a requested path fails the write and stays as it is. The temporary file is
// removed on every failure, and is recorded in `pending` (may be null) while
// it exists. Answers the path written (a generated name may have changed).
// Throws FileError, after removing the target's created folders.
QString writeAtomically(const OutputTarget& target, files::FilePieces pieces,
                        files::PendingWrites* pending = nullptr);
// The same for bytes made while the file is written (files::FileProducer).
QString writeAtomically(const OutputTarget& target, const files::FileProducer& produce,
                        files::PendingWrites* pending = nullptr);
QString writeAtomically(const OutputTarget& target, const QByteArray& data,
                        files::PendingWrites* pending = nullptr);

}  // namespace klipta::agentfiles
