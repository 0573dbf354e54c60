#include "agent/AgentCaptureFiles.h"

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include "core/AtomicFiles.h"
#include "core/ErrorText.h"
#include "imageio/ImageExportCodec.h"

namespace klipta::agentfiles {

namespace {

// A default name collides only when two captures land in the same second
// and draw the same six digits; a few tries are plenty.
constexpr int kNameAttempts = 16;

[[noreturn]] void fail(const QString& what, const QString& path, int error) {
    throw FileError(what + QStringLiteral(" ") + path + QStringLiteral("：") +
                    errortext::systemText(error));
}

void removeFolders(const QStringList& outermostFirst) {
    for (auto it = outermostFirst.crbegin(); it != outermostFirst.crend(); ++it) {
        if (::rmdir(QFile::encodeName(*it).constData()) != 0) {
            return;  // not empty any more, or gone: what holds it stays
        }
    }
}

// Creates `folder` with its missing parents and answers those it made,
// outermost first. On failure removes them again and throws: a capture
// that writes nothing leaves nothing, not even a tree of empty folders.
QStringList createFolder(const QString& folder) {
    QStringList missing;
    for (QString at = QDir::cleanPath(folder);;) {
        struct stat info {};
        if (::stat(QFile::encodeName(at).constData(), &info) == 0) {
            break;
        }
        missing.prepend(at);
        const QString parent = QFileInfo(at).path();
        if (parent == at) {
            break;
        }
        at = parent;
    }
    QStringList created;
    for (const QString& at : missing) {
        if (::mkdir(QFile::encodeName(at).constData(), 0777) == 0) {
            created.push_back(at);
        } else if (errno != EEXIST) {
            const int error = errno;
            removeFolders(created);
            fail(QStringLiteral("无法创建文件夹"), at, error);
        }
    }
    struct stat info {};
    const int error = ::stat(QFile::encodeName(folder).constData(), &info) != 0 ? errno
                      : S_ISDIR(info.st_mode)                                   ? 0
                                                                                : ENOTDIR;
    if (error != 0) {
        removeFolders(created);
        fail(QStringLiteral("无法创建文件夹"), folder, error);
    }
    return created;
}

QString randomSuffix() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(6).toLower();
}

QString trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed();
}

// A path that names a folder whatever stands there.
bool namesFolder(const QString& path) {
    return path == QLatin1String("~") || path.endsWith(QLatin1Char('/')) ||
           path == QLatin1String(".") || path == QLatin1String("..") ||
           path.endsWith(QLatin1String("/.")) || path.endsWith(QLatin1String("/.."));
}

}  // namespace

std::optional<QString> expandTilde(const QString& path) {
    if (!path.startsWith(QLatin1Char('~'))) {
        return path;
    }
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty()) {
        return QDir::homePath() + rest;
    }
    // getpwnam_r: captures resolve their paths on several workers at once.
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(QFile::encodeName(user).constData(), &entry, buffer.data(), buffer.size(),
                     &found) != 0 ||
        found == nullptr || entry.pw_dir == nullptr || *entry.pw_dir == '\0') {
        return std::nullopt;
    }
    return QFile::decodeName(entry.pw_dir) + rest;
}

void removeCreatedFolders(const OutputTarget& target) {
    removeFolders(target.createdFolders);
}

QString defaultFileName(const QDateTime& localTime, const QString& extension) {
    return QStringLiteral("Klipta-") + ImageExportCodec::formattedTimestamp(localTime) +
           QStringLiteral("-") + randomSuffix() + QStringLiteral(".") + extension;
}

OutputTarget resolveOutputPath(const std::optional<std::string>& requestedPath,
                               const QString& agentsFolder, const QString& extension) {
    if (requestedPath) {
        const QString requested = trimmed(*requestedPath);
        if (!requested.isEmpty()) {
            // Cleaning the path would drop what makes it a folder and write
            // a file named after the folder instead.
            if (namesFolder(requested)) {
                throw FileError(QStringLiteral("输出路径指向文件夹而不是文件：") + requested +
                                QStringLiteral("。请在路径末尾写上文件名（例如 shot.png），"
                                               "或不指定输出路径以写入默认文件夹。"));
            }
            // Taken literally, "~name/…" would land in the application's own
            // folder, which is not where the caller is.
            const std::optional<QString> expanded = expandTilde(requested);
            if (!expanded) {
                const QString user = requested.mid(1).section(QLatin1Char('/'), 0, 0);
                throw FileError(
                    QStringLiteral("输出路径中的 ~") + user +
                    QStringLiteral(" 无法展开：没有名为 ") + user +
                    QStringLiteral(" 的用户。请写出完整路径，或用 ~/ 表示自己的主目录。"));
            }
            const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(*expanded));
            return {path, false, createFolder(QFileInfo(path).path())};
        }
    }
    return {QDir(agentsFolder).filePath(defaultFileName(QDateTime::currentDateTime(), extension)),
            true, createFolder(agentsFolder)};
}

QString writeAtomically(const OutputTarget& target, const QByteArray& data,
                        files::PendingWrites* pending) {
    const QByteArrayView one(data);
    return writeAtomically(target, files::FilePieces(&one, 1), pending);
}

QString writeAtomically(const OutputTarget& target, files::FilePieces pieces,
                        files::PendingWrites* pending) {
    return writeAtomically(
        target, [pieces](const files::PieceWriter& write) { return write(pieces); }, pending);
}

QString writeAtomically(const OutputTarget& target, const files::FileProducer& produce,
                        files::PendingWrites* pending) {
    // Captures are not flushed to the disk: an agent reads the file at once,
    // and a rename is enough for a reader to see the old file or the new one.
    files::WriteOptions options;
    options.pending = pending;
    options.durable = false;
    options.replaceRegularFileOnly = true;
    try {
        if (!target.generatedName) {
            files::writeAtomically(produce, target.path, options);
            return target.path;
        }
        const QFileInfo info(target.path);
        const QString first = info.fileName();
        const QString suffix = QStringLiteral(".") + info.suffix();
        const QString stem = first.left(first.size() - suffix.size() - 6);
        // Same second, same six digits: draw new digits, keep the rest.
        return files::writeNewFile(
            produce, info.path(),
            [&](int attempt) {
                if (attempt == 1) {
                    return first;
                }
                return attempt <= kNameAttempts ? stem + randomSuffix() + suffix : QString();
            },
            options);
    } catch (const FileSystemError& error) {
        removeCreatedFolders(target);
        throw FileError(QStringLiteral("无法写入文件 ") + target.path + QStringLiteral("：") +
                        error.errorDescription());
    }
}

}  // namespace klipta::agentfiles
