#include "core/BackgroundImageStorage.h"

#include <algorithm>
#include <cmath>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>

#include "core/AtomicFiles.h"
#include "core/CaptureTypes.h"
#include "core/Places.h"

namespace klipta {

namespace {

// Pictures only: a vector document would be rendered at whatever size it
// names, so it has no place among decodes bounded by pixel size.
bool isRasterFormat(const QByteArray& format) {
    static const QList<QByteArray> raster = {
        "png", "jpeg", "jpg", "gif", "bmp",  "webp", "tiff", "tif", "ppm", "pgm",  "pbm",
        "xbm", "xpm",  "ico", "cur", "heic", "heif", "avif", "jp2", "tga", "wbmp", "icns"};
    return raster.contains(format.toLower());
}

void configure(QImageReader& reader) {
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
}

QSize reducedSize(const QSize& size, int maxPixelSize) {
    const int longer = std::max(size.width(), size.height());
    if (maxPixelSize <= 0 || longer <= maxPixelSize) {
        return size;
    }
    const double scale = static_cast<double>(maxPixelSize) / longer;
    const auto side = [&](int pixels) {
        return pixels == longer ? maxPixelSize
                                : std::max(1, static_cast<int>(std::round(pixels * scale)));
    };
    return {side(size.width()), side(size.height())};
}

}  // namespace

namespace backgroundimages {

QImage decodeImageFile(const QString& path, int maxPixelSize) {
    QImageReader reader(path);
    configure(reader);
    if (!isRasterFormat(reader.format())) {
        return {};
    }
    // Decode at the reduced size where the format can (JPEG scales while
    // decoding); the size is in the file's own orientation, and the longer
    // side is the same after the orientation is applied.
    const QSize size = reader.size();
    if (size.isValid()) {
        const QSize reduced = reducedSize(size, maxPixelSize);
        if (reduced != size) {
            reader.setScaledSize(reduced);
        }
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    // A format that did not tell its size up front is reduced after decoding.
    const QSize reduced = reducedSize(image.size(), maxPixelSize);
    if (reduced != image.size()) {
        image = image.scaled(reduced, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace backgroundimages

BackgroundImageStorage::BackgroundImageStorage(QString directory)
    : directory_(std::move(directory)) {
}

std::shared_ptr<const BackgroundImageStorage> BackgroundImageStorage::defaultStorage() {
    static const auto storage =
        std::make_shared<const BackgroundImageStorage>(places::backgroundsDirectory());
    return storage;
}

QString BackgroundImageStorage::copyExtension(const QString& sourcePath) {
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9]{1,10}$"));
    const QString name = QFileInfo(sourcePath).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) {
        return QStringLiteral("png");
    }
    const QString extension = name.mid(dot + 1).trimmed().toLower();
    return plain.match(extension).hasMatch() ? extension : QStringLiteral("png");
}

std::optional<QString> BackgroundImageStorage::filePath(const BackgroundImageItem& item) const {
    static const QRegularExpression shape(QStringLiteral("^([0-9A-F-]{36})\\.[a-z0-9]{1,10}$"));
    const QRegularExpressionMatch match = shape.match(item.fileName);
    if (!match.hasMatch() || match.captured(1) != backgroundimages::idString(item.id)) {
        return std::nullopt;
    }
    const QString folder = QDir::cleanPath(QDir(directory_).absolutePath());
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + item.fileName);
    if (!path.startsWith(folder + QLatin1Char('/'))) {
        return std::nullopt;
    }
    return path;
}

BackgroundImageItem BackgroundImageStorage::importImage(const QString& sourcePath) const {
    const QString sourceName = QFileInfo(sourcePath).fileName();
    const auto fail = [](const QString& message) { throw CaptureError(message); };

    {
        QImageReader reader(sourcePath);
        configure(reader);
        if (!reader.canRead() || !isRasterFormat(reader.format())) {
            fail(QStringLiteral("无法读取图片文件：") + sourceName);
        }
    }
    if (!QDir().mkpath(directory_)) {
        fail(QStringLiteral("无法创建背景图片文件夹：") + directory_);
    }

    BackgroundImageItem item;
    item.id = QUuid::createUuid();
    item.fileName =
        backgroundimages::idString(item.id) + QLatin1Char('.') + copyExtension(sourcePath);
    item.displayName = sourceName;
    const std::optional<QString> destination = filePath(item);
    if (!destination) {
        fail(QStringLiteral("无法复制图片文件：") + sourceName);
    }

    // The copy goes to a temporary name in the folder and is renamed into
    // place only when complete, so a failed copy leaves nothing behind.
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("无法复制图片文件：") + sourceName);
    }
    const QByteArray bytes = source.readAll();
    if (source.error() != QFileDevice::NoError) {
        fail(QStringLiteral("无法复制图片文件：") + sourceName);
    }
    try {
        files::writeAtomically(bytes, *destination);
    } catch (const FileSystemError&) {
        fail(QStringLiteral("无法复制图片文件：") + sourceName);
    }
    return item;
}

void BackgroundImageStorage::deleteFile(const BackgroundImageItem& item) const {
    if (const auto path = filePath(item)) {
        QFile::remove(*path);
    }
}

bool BackgroundImageStorage::fileExists(const BackgroundImageItem& item) const {
    const auto path = filePath(item);
    return path && QFileInfo(*path).isFile();
}

QImage BackgroundImageStorage::loadThumbnail(const BackgroundImageItem& item,
                                             int maxPixelSize) const {
    const auto path = filePath(item);
    if (!path) {
        return {};
    }
    QImage image = backgroundimages::decodeImageFile(*path, maxPixelSize);
    image.setDevicePixelRatio(2.0);
    return image;
}

std::optional<PreparedBackgroundImage> BackgroundImageStorage::loadFullImage(
    const BackgroundImageItem& item, int maxPixelDimension) const {
    QImage image = loadThumbnail(item, maxPixelDimension);
    if (image.isNull()) {
        return std::nullopt;
    }
    return PreparedBackgroundImage{std::move(image)};
}

}  // namespace klipta
