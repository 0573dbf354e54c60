/*
 * Loads the two files of a model folder into memory, with a stamp of each, and derives a digest
 * from the bytes. Reading goes through one bounded helper that throws on the first problem, so a
 * caller gets both files or an exception. The stamps can also be fetched alone, which lets a
 * caller compare them with earlier ones without reading the contents.
 */
#include "smartselection/model/ModelFiles.h"

#include <sys/stat.h>

#include <QCryptographicHash>
#include <QFile>

#include "core/CaptureTypes.h"
#include "core/RegularFile.h"
#include "smartselection/model/ModelErrors.h"
#include "smartselection/model/ModelLocations.h"

namespace klipta::smartselection::model {

namespace {

ModelFiles::Stamp stampOf(const struct stat& status) {
    // Seconds and nanoseconds are joined into one number, so 2 s and 5 ns become 2000000005 and
    // two changes within the same second can still differ.
    return {qint64(status.st_size),
            qint64(status.st_mtim.tv_sec) * 1'000'000'000 + qint64(status.st_mtim.tv_nsec)};
}

[[noreturn]] void fail(const QString& reason) {
    throw CaptureError(QStringLiteral("无法加载本地语义模型：") + reason);
}

QByteArray readBounded(const QString& folder, const char* name, qint64 limit,
                       ModelFiles::Stamp& stamp) {
    const QString fileName = QLatin1String(name);
    regularfile::Failure failure = regularfile::Failure::none;
    int systemError = 0;
    const std::unique_ptr<QFile> file =
        regularfile::open(folder + QLatin1Char('/') + fileName, &failure, &systemError);
    if (!file) {
        // No case needs a break, since fail() throws and never returns.
        switch (failure) {
            case regularfile::Failure::missing:
                fail(QStringLiteral("缺少 %1").arg(fileName));
            case regularfile::Failure::notRegularFile:
                fail(QStringLiteral("%1 不是普通文件").arg(fileName));
            default:
                fail(QStringLiteral("无法读取 %1：%2").arg(fileName, systemErrorText(systemError)));
        }
    }
    struct stat status {};
    if (::fstat(file->handle(), &status) != 0) {
        fail(QStringLiteral("无法读取 %1：%2").arg(fileName, systemErrorText(errno)));
    }
    // Taken from the open descriptor before reading, so it belongs to the file being read even if
    // another file takes over its name meanwhile.
    stamp = stampOf(status);
    if (status.st_size > limit) {
        fail(QStringLiteral("%1 过大").arg(fileName));
    }
    // The size is only a hint: a file that grows while it is read stops one
    // byte past the limit and counts as too large.
    QByteArray bytes;
    while (bytes.size() <= limit) {
        // Asks for at most 1 MiB at a time and never for more than one byte past the limit. With a
        // limit of 1048576, the first read may bring 1048576 bytes and the next asks for 1; if
        // that byte arrives, the file is too large.
        const QByteArray piece = file->read(std::min<qint64>(limit + 1 - bytes.size(), 1 << 20));
        // An empty piece means either the end of the file or a read error, and the file's error
        // state tells which.
        if (piece.isEmpty()) {
            if (file->error() != QFileDevice::NoError) {
                fail(QStringLiteral("无法读取 %1：%2").arg(fileName, file->errorString()));
            }
            break;
        }
        bytes += piece;
    }
    if (bytes.size() > limit) {
        fail(QStringLiteral("%1 过大").arg(fileName));
    }
    return bytes;
}

}  // namespace

ModelFiles ModelFiles::read(const QString& folder) {
    ModelFiles files;
    files.description =
        readBounded(folder, kDescriptionFileName, kMaxDescriptionBytes, files.descriptionStamp);
    files.network = readBounded(folder, kNetworkFileName, kMaxNetworkBytes, files.networkStamp);
    return files;
}

std::optional<std::pair<ModelFiles::Stamp, ModelFiles::Stamp>> ModelFiles::stamps(
    const QString& folder) {
    struct stat description {};
    struct stat network {};
    const auto path = [&](const char* name) {
        return QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(name));
    };
    if (::stat(path(kDescriptionFileName).constData(), &description) != 0 ||
        ::stat(path(kNetworkFileName).constData(), &network) != 0) {
        return std::nullopt;
    }
    return std::pair{stampOf(description), stampOf(network)};
}

QByteArray ModelFiles::digest() const {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray* bytes : {&description, &network}) {
        // The length marks where one file ends: without it, "ab" with "c" and "a" with "bc" would
        // hash the same bytes. With it, the hash sees "2\nab1\nc" and "1\na2\nbc".
        const QByteArray length = QByteArray::number(bytes->size()) + '\n';
        hash.addData(length);
        hash.addData(*bytes);
    }
    return hash.result();
}

}  // namespace klipta::smartselection::model
