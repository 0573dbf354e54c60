/*
 * Copies the bundled command-line tool and its skill document into the user's home directory and
 * reports whether the installed copies match the bundled ones. install() first checks both
 * sources, then passes each through atomicCopy(), which reads the whole source, creates the
 * destination folder and swaps the file in; it ends by returning status(). status() keeps no cache
 * and compares the files on disk byte by byte at each call. The helpers signal trouble with the
 * internal FileError or with AgentToolInstallerError, and only the latter leaves install() for
 * these failures.
 */
#include "agent/AgentToolInstaller.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/AtomicFiles.h"
#include "core/ErrorText.h"
#include "core/RegularFile.h"

namespace klipta {

namespace {

// A failure of the file system, with its description; mapped to
// installationFailed by install().
struct FileError {
    QString description;
};

// Takes the error number by value, so building the message cannot disturb it even when the caller
// passes errno.
[[noreturn]] void throwFileError(const QString& what, const QString& path, int error) {
    throw FileError{what + QStringLiteral(" ") + path + QStringLiteral("：") +
                    errortext::systemText(error)};
}

// Follows symbolic links, so a link to an executable regular file counts. The S_ISREG test is
// needed because a directory with search permission also passes access(X_OK).
bool isExecutableFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    return ::stat(native.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(native.constData(), X_OK) == 0;
}

// Only a regular file counts: a FIFO or a device at a document's place is
// neither installed nor worth comparing (opening a FIFO waits for a writer).
bool isFile(const QString& path) {
    return regularfile::isRegularFile(path);
}

// Returns fewer than `size` bytes only at the end of the file, and -1 with errno set on failure. A
// file of 100000 bytes read in chunks of 65536 gives 65536, then 34464, then 0. contentsEqual()
// relies on this: a plain read() may stop short, and equal files would then seem to differ.
ssize_t readFully(int fd, char* buffer, std::size_t size) {
    std::size_t total = 0;
    while (total < size) {
        const ssize_t n = ::read(fd, buffer + total, size - total);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            // A signal arrived before any data was read; the bytes already in `total` stay valid,
            // so the read is simply repeated.
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        total += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(total);
}

// Opened without blocking and only as regular files, whatever was checked
// before: the paths may have changed since.
bool contentsEqual(const QString& a, const QString& b) {
    const std::unique_ptr<QFile> first = regularfile::open(a);
    const std::unique_ptr<QFile> second = regularfile::open(b);
    // Different sizes settle the answer without reading. The loop below does not depend on this
    // check, since a file that changes length meanwhile shows up as n != m.
    if (!first || !second || first->size() != second->size()) {
        return false;
    }
    static constexpr std::size_t kChunk = 64 * 1024;
    std::vector<char> bufferA(kChunk);
    std::vector<char> bufferB(kChunk);
    for (;;) {
        const ssize_t n = readFully(first->handle(), bufferA.data(), kChunk);
        const ssize_t m = readFully(second->handle(), bufferB.data(), kChunk);
        if (n < 0 || m < 0 || n != m) {
            return false;
        }
        // Both counts are equal here, so zero means that both files ended together with every
        // chunk matching.
        if (n == 0) {
            return true;
        }
        if (std::memcmp(bufferA.data(), bufferB.data(), static_cast<std::size_t>(n)) != 0) {
            return false;
        }
    }
}

// Puts a copy of `source` at `destination` whole or not at all: an
// installed tool is replaced only by a complete new one.
void atomicCopy(const QString& source, const QString& destination, mode_t permissions) {
    int openError = 0;
    const std::unique_ptr<QFile> input = regularfile::open(source, nullptr, &openError);
    if (!input) {
        // An open that fails without reporting a system error leaves openError at 0, whose text
        // would describe success; EINVAL is used instead.
        throwFileError(QStringLiteral("无法读取"), source, openError != 0 ? openError : EINVAL);
    }
    // The source is held in memory in full before the destination is touched, so a read error
    // leaves an earlier installation as it was.
    QByteArray contents;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = readFully(input->handle(), buffer.data(), buffer.size());
        if (n < 0) {
            throwFileError(QStringLiteral("无法读取"), source, errno);
        }
        if (n == 0) {
            break;
        }
        contents.append(buffer.data(), n);
    }
    try {
        files::makePath(QFileInfo(destination).absolutePath());
    } catch (const FileSystemError& error) {
        throwFileError(QStringLiteral("无法创建文件夹"), QFileInfo(destination).absolutePath(),
                       error.code());
    }
    files::WriteOptions options;
    // The modes a tool and a document need whatever the user's umask: a
    // tool installed 0700 under umask 077 runs only for its owner, as asked,
    // but 0600 would make it no tool at all.
    options.mode = permissions;
    options.exactMode = true;
    try {
        files::writeAtomically(contents, destination, options);
    } catch (const FileSystemError& error) {
        // Thrown as the final error type rather than as FileError, so it passes the catch in
        // install() unchanged and its description gets the failure prefix only once.
        throw AgentToolInstallerError::installationFailed(
            QStringLiteral("无法替换 ") + destination + QStringLiteral("：") +
            error.errorDescription() + QStringLiteral(" (") + QString::number(error.code()) +
            QStringLiteral(")"));
    }
}

}  // namespace

// utf8_ is built by errorDescription(), which reads kind_ and detail_, so both must be declared
// before utf8_ in the class: members are initialised in declaration order.
AgentToolInstallerError::AgentToolInstallerError(Kind kind, QString detail)
    : kind_(kind), detail_(std::move(detail)), utf8_(errorDescription().toUtf8()) {
}

AgentToolInstallerError AgentToolInstallerError::installationFailed(const QString& detail) {
    return {Kind::installationFailed, detail};
}

AgentToolInstallerError AgentToolInstallerError::missingBundledCLI() {
    return {Kind::missingBundledCLI, {}};
}

AgentToolInstallerError AgentToolInstallerError::missingBundledSkill() {
    return {Kind::missingBundledSkill, {}};
}

// Only installationFailed uses detail_; the other two kinds have fixed texts and are created with
// an empty detail.
QString AgentToolInstallerError::errorDescription() const {
    switch (kind_) {
        case Kind::installationFailed:
            return QStringLiteral("安装失败：") + detail_;
        case Kind::missingBundledCLI:
            return QStringLiteral("当前应用包中未包含 klipta CLI，请通过 scripts/build 重新打包。");
        case Kind::missingBundledSkill:
            return QStringLiteral(
                "当前应用包中未包含 Agent Skill 文档，请通过 scripts/build 重新打包。");
    }
    return {};
}

AgentToolInstaller::AgentToolInstaller(QString bundledCLIPath, QString bundledSkillPath,
                                       QString cliDestinationPath, QString skillDestinationPath)
    : bundledCLIPath_(std::move(bundledCLIPath)),
      bundledSkillPath_(std::move(bundledSkillPath)),
      cliDestinationPath_(std::move(cliDestinationPath)),
      skillDestinationPath_(std::move(skillDestinationPath)) {
}

// The home directory is expected without a trailing slash: "/home/u" gives
// "/home/u/.local/bin/klipta".
AgentToolInstaller AgentToolInstaller::forBundle(const BundleInfo& bundle,
                                                 const QString& homeDirectory) {
    return {bundle.helperToolPath(), bundle.skillDocumentPath(),
            homeDirectory + QStringLiteral("/.local/bin/klipta"),
            homeDirectory + QStringLiteral("/.agents/skills/klipta/SKILL.md")};
}

AgentToolInstallStatus AgentToolInstaller::status() const {
    AgentToolInstallStatus status;
    status.bundledCLIAvailable = isExecutableFile(bundledCLIPath_);
    status.bundledSkillAvailable = isFile(bundledSkillPath_);
    status.cliInstalled = isExecutableFile(cliDestinationPath_);
    status.skillInstalled = isFile(skillDestinationPath_);
    // The short circuit keeps files from being opened unless both exist in the right form, so a
    // missing copy on either side reads as not up to date.
    status.cliUpToDate = status.bundledCLIAvailable && status.cliInstalled &&
                         contentsEqual(bundledCLIPath_, cliDestinationPath_);
    status.skillUpToDate = status.bundledSkillAvailable && status.skillInstalled &&
                           contentsEqual(bundledSkillPath_, skillDestinationPath_);
    status.cliDestinationPath = cliDestinationPath_;
    status.skillDestinationPath = skillDestinationPath_;
    return status;
}

AgentToolInstallStatus AgentToolInstaller::install() const {
    // Both sources are checked before anything is written, so a bundle lacking either one changes
    // nothing in the home directory.
    if (!isExecutableFile(bundledCLIPath_)) {
        throw AgentToolInstallerError::missingBundledCLI();
    }
    if (!isFile(bundledSkillPath_)) {
        throw AgentToolInstallerError::missingBundledSkill();
    }
    try {
        // The two copies are separate steps: when the document fails after the tool succeeded, the
        // new tool stays, and another install() repeats both.
        atomicCopy(bundledCLIPath_, cliDestinationPath_, 0755);
        atomicCopy(bundledSkillPath_, skillDestinationPath_, 0644);
    } catch (const FileError& error) {
        throw AgentToolInstallerError::installationFailed(error.description);
    }
    // Read back from disk, so the caller sees what is really there after the copies.
    return status();
}

}  // namespace klipta
