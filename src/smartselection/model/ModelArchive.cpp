/*
 * Turns a downloaded archive into an installed model folder. extractAndInstall() makes a staging
 * folder under the models root, has the separately loaded archive module unpack into it, lets
 * locateModelDirectory() find the model folder in the result, and renames that folder to its final
 * name. A step that fails throws CaptureError and ends the install. The InstallToken mutex covers
 * the last look at `cancelled` together with the renames, so a cancellation cannot fall between
 * them.
 */
#include "smartselection/model/ModelArchive.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include "core/AtomicFiles.h"
#include "core/CaptureTypes.h"
#include "smartselection/detection/Modules.h"
#include "smartselection/model/ModelErrors.h"
#include "smartselection/model/ModelLocations.h"

namespace klipta::smartselection::model {

namespace {

QString systemError() {
    return systemErrorText(errno);
}

const ModelArchiveModule* archiveModule(QString* error) {
    const auto entry = reinterpret_cast<const ModelArchiveModule* (*)()>(
        detection::moduleEntry(kArchiveModule, kArchiveModuleEntry, error));
    return entry ? entry() : nullptr;
}

// Links are tested first because isFile() and isDir() look through them: a link to a folder is
// deleted itself and its target stays untouched. For a path that does not exist nothing happens.
void removeTree(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink() || info.isFile()) {
        QFile::remove(path);
    } else if (info.isDir()) {
        QDir(path).removeRecursively();
    }
}

}  // namespace

std::optional<QString> locateModelDirectory(const QString& root) {
    const QString direct = root + QLatin1Char('/') + QLatin1String(kModelDirectoryName);
    if (isValidModelDirectory(direct)) {
        return direct;
    }
    // Without QDir::Hidden, hidden folders are neither listed nor entered.
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.fileName() == QLatin1String(kModelDirectoryName) && !info.isSymLink() &&
            isValidModelDirectory(path)) {
            return path;
        }
    }
    return std::nullopt;
}

std::optional<QString> extractAndInstall(const QString& archivePath, const QString& modelsRoot,
                                         InstallToken& token, const ArchiveLimits& limits) {
    try {
        files::makePath(modelsRoot);
    } catch (const FileSystemError& error) {
        throw CaptureError(QStringLiteral("无法创建模型文件夹：") + systemErrorText(error.code()));
    }
    const QString suffix = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Staging lies under modelsRoot so that the later rename() does not have to cross from another
    // file system, which it cannot do. mkdir() fails on an existing name, so the folder is sure to
    // start empty.
    const QString staging = modelsRoot + QStringLiteral("/.staging-") + suffix;
    if (::mkdir(QFile::encodeName(staging).constData(), 0700) != 0) {
        throw CaptureError(QStringLiteral("无法创建解压文件夹：") + systemError());
    }
    struct StagingRemover {
        QString path;
        ~StagingRemover() { removeTree(path); }
    } remover{staging};

    QString loadError;
    const ModelArchiveModule* module = archiveModule(&loadError);
    if (!module) {
        throw CaptureError(QStringLiteral("解压语义模型失败：缺少解压模块（%1）。").arg(loadError));
    }
    std::string refused;
    if (!module->extractFile(QFile::encodeName(archivePath).toStdString(),
                             QFile::encodeName(staging).toStdString(), limits, refused)) {
        const QString reason = QString::fromStdString(refused);
        throw CaptureError(reason.isEmpty() ? QStringLiteral("解压语义模型失败。")
                                            : QStringLiteral("解压语义模型失败：") + reason);
    }

    const auto found = locateModelDirectory(staging);
    if (!found) {
        throw CaptureError(
            QStringLiteral("下载的模型包格式无效，未找到 ui-groups-detection.mlmodelc。"));
    }

    const QString target = modelsRoot + QLatin1Char('/') + QLatin1String(kModelDirectoryName);
    const QString aside = modelsRoot + QStringLiteral("/.replaced-") + suffix;
    {
        std::lock_guard lock(token.mutex);
        if (token.cancelled) {
            return std::nullopt;
        }
        struct stat existing;
        // lstat() also sees a link whose target is gone, so whatever holds the name is moved
        // aside. It has to go first: rename() cannot put a folder over one that is not empty.
        const bool hadOld = ::lstat(QFile::encodeName(target).constData(), &existing) == 0;
        if (hadOld && ::rename(QFile::encodeName(target).constData(),
                               QFile::encodeName(aside).constData()) != 0) {
            throw CaptureError(QStringLiteral("无法移走旧的模型：") + systemError());
        }
        if (::rename(QFile::encodeName(*found).constData(),
                     QFile::encodeName(target).constData()) != 0) {
            // The text is fetched before the old copy is moved back, since that rename() may
            // overwrite errno.
            const QString reason = systemError();
            if (hadOld) {
                ::rename(QFile::encodeName(aside).constData(),
                         QFile::encodeName(target).constData());
            }
            throw CaptureError(QStringLiteral("无法安装模型：") + reason);
        }
    }
    // Runs after the mutex is released, so that deleting a large old model does not keep the main
    // thread waiting. With no old copy the path does not exist.
    removeTree(aside);
    return target;
}

}  // namespace klipta::smartselection::model
