#include "agent/AgentCaptureFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include "preview/FileSystemError.h"
#include "preview/ImageExportCodec.h"

namespace klipta::agentfiles {

namespace {

// A default name collides only when two captures land in the same second
// and draw the same six digits; a few tries are plenty.
constexpr int kNameAttempts = 16;

QString systemText(int error) {
    char buffer[256];
    return QString::fromLocal8Bit(::strerror_r(error, buffer, sizeof(buffer)));
}

[[noreturn]] void fail(const QString& what, const QString& path, int error) {
    throw FileError(what + QStringLiteral(" ") + path + QStringLiteral("：") + systemText(error));
}

void createFolder(const QString& folder) {
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), error);
    if (error) {
        fail(QStringLiteral("无法创建文件夹"), folder, error.value());
    }
}

QString randomSuffix() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(6).toLower();
}

QString trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed();
}

}  // namespace

QString expandTilde(const QString& path) {
    if (!path.startsWith(QLatin1Char('~'))) {
        return path;
    }
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty()) {
        return QDir::homePath() + rest;
    }
    const passwd* entry = ::getpwnam(QFile::encodeName(user).constData());
    if (entry == nullptr || entry->pw_dir == nullptr) {
        return path;  // no such user: the name is taken literally
    }
    return QFile::decodeName(entry->pw_dir) + rest;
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
            const QString path =
                QDir::cleanPath(QDir::current().absoluteFilePath(expandTilde(requested)));
            createFolder(QFileInfo(path).path());
            return {path, false};
        }
    }
    createFolder(agentsFolder);
    return {QDir(agentsFolder).filePath(defaultFileName(QDateTime::currentDateTime(), extension)),
            true};
}

QString writeAtomically(const OutputTarget& target, const QByteArray& data) {
    const QFileInfo info(target.path);
    const QString folder = info.path();
    const QString temporary = folder + QStringLiteral("/.") + info.fileName() +
                              QStringLiteral(".tmp.") +
                              QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QByteArray temporaryNative = QFile::encodeName(temporary);

    const int fd =
        ::open(temporaryNative.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        fail(QStringLiteral("无法写入文件"), target.path, errno);
    }
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written,
                                  static_cast<std::size_t>(data.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(temporaryNative.constData());
            fail(QStringLiteral("无法写入文件"), target.path, error);
        }
        written += n;
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporaryNative.constData());
        fail(QStringLiteral("无法写入文件"), target.path, error);
    }

    if (!target.generatedName) {
        if (::rename(temporaryNative.constData(), QFile::encodeName(target.path).constData()) !=
            0) {
            const int error = errno;
            ::unlink(temporaryNative.constData());
            fail(QStringLiteral("无法写入文件"), target.path, error);
        }
        return target.path;
    }

    QString path = target.path;
    const QString suffix = QStringLiteral(".") + info.suffix();
    for (int attempt = 0;; ++attempt) {
        const int error = files::moveWithoutReplacing(temporaryNative, QFile::encodeName(path));
        if (error == 0) {
            return path;
        }
        if (error != EEXIST || attempt + 1 >= kNameAttempts) {
            ::unlink(temporaryNative.constData());
            fail(QStringLiteral("无法写入文件"), path, error);
        }
        // Same second, same six digits: draw new digits, keep the rest.
        const QString name = QFileInfo(path).fileName();
        const qsizetype cut = name.size() - suffix.size() - 6;
        path = folder + QStringLiteral("/") + name.left(cut) + randomSuffix() + suffix;
    }
}

}  // namespace klipta::agentfiles
