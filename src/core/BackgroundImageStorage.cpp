#include "core/BackgroundImageStorage.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QRegularExpression>

#include "core/AtomicFiles.h"
#include "core/CaptureTypes.h"
#include "core/ImageLimits.h"
#include "core/ImageStreamLength.h"
#include "core/Places.h"
#include "core/RegularFile.h"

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

// The most bytes a picture's stream may take: far more than any encoding of
// that many pixels needs (eight bytes a pixel is raw 16-bit RGBA), plus room
// for metadata such as colour profiles. A stream that claims more is not a
// picture worth reading to its end.
std::uint64_t maxStreamLength(const QSize& size) {
    const std::uint64_t pixels =
        size.isValid() ? std::uint64_t(size.width()) * std::uint64_t(size.height()) : 0;
    return 16u * 1024 * 1024 + 32 * pixels;
}

imagestream::ReadAt readAt(int fd) {
    return [fd](std::uint64_t offset, char* out, std::size_t size) -> std::int64_t {
        std::size_t total = 0;
        while (total < size) {
            const ssize_t got = ::pread(fd, out + total, size - total, off_t(offset + total));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return -1;
            }
            if (got == 0) {
                break;
            }
            total += std::size_t(got);
        }
        return std::int64_t(total);
    };
}

// The first `length` bytes of `fd`, handed to `write` in pieces, so that a
// large picture is never held whole in memory.
files::FileProducer copyOf(int fd, std::uint64_t length) {
    return [fd, length](const files::PieceWriter& write) {
        QByteArray buffer(1024 * 1024, Qt::Uninitialized);
        const imagestream::ReadAt read = readAt(fd);
        for (std::uint64_t offset = 0; offset < length;) {
            const std::size_t wanted =
                std::size_t(std::min<std::uint64_t>(std::uint64_t(buffer.size()), length - offset));
            if (read(offset, buffer.data(), wanted) != std::int64_t(wanted)) {
                return EIO;  // the file shrank or failed under the copy
            }
            const QByteArrayView piece(buffer.constData(), qsizetype(wanted));
            if (const int error = write(files::FilePieces(&piece, 1)); error != 0) {
                return error;
            }
            offset += wanted;
        }
        return 0;
    };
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
    const std::unique_ptr<QFile> file = regularfile::open(path);
    if (!file) {
        return {};
    }
    QImageReader reader(file.get());
    configure(reader);
    if (!isRasterFormat(reader.format())) {
        return {};
    }
    // Decode at the reduced size where the format can (JPEG scales while
    // decoding); the size is in the file's own orientation, and the longer
    // side is the same after the orientation is applied.
    const QSize size = reader.size();
    if (!imagelimits::withinPixelLimit(size)) {
        return {};
    }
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
    const QString unreadable = QStringLiteral("无法读取图片文件：") + sourceName;

    // Opened once, without blocking and only as a regular file: a FIFO
    // named like a picture must not hold a worker (and the quit) for ever.
    const std::unique_ptr<QFile> source = regularfile::open(sourcePath);
    if (!source) {
        fail(unreadable);
    }
    QImageReader reader(source.get());
    configure(reader);
    if (!reader.canRead() || !isRasterFormat(reader.format())) {
        fail(unreadable);
    }
    char head[12] = {};
    const std::int64_t headLength = readAt(source->handle())(0, head, sizeof(head));
    const imagestream::Kind kind = imagestream::kindOf(
        std::string_view(head, std::size_t(std::max<std::int64_t>(headLength, 0))));
    // Only the header is read here; a picture beyond the pixel limit could
    // never be decoded, and a PNG, JPEG or WebP whose size the decoder will
    // not even tell is damaged.
    const QSize size = reader.size();
    if (!imagelimits::withinPixelLimit(size) ||
        (kind != imagestream::Kind::other && !size.isValid())) {
        fail(unreadable);
    }

    // The copy holds the picture's own bytes up to the end of its stream,
    // never what a file carries after it. Formats whose end cannot be told
    // from their structure are decoded and stored as PNG instead.
    files::FileProducer contents;
    QString extension = copyExtension(sourcePath);
    QByteArray reencoded;
    if (kind != imagestream::Kind::other) {
        const std::optional<std::uint64_t> length =
            imagestream::length(kind, readAt(source->handle()), maxStreamLength(size));
        if (!length) {
            fail(unreadable);
        }
        contents = copyOf(source->handle(), *length);
    } else {
        QImage image = reader.read();
        if (image.isNull()) {
            fail(unreadable);
        }
        QBuffer buffer(&reencoded);
        buffer.open(QIODevice::WriteOnly);
        if (!QImageWriter(&buffer, "png").write(image)) {
            fail(unreadable);
        }
        extension = QStringLiteral("png");
        const QByteArrayView bytes(reencoded);
        contents = [bytes](const files::PieceWriter& write) {
            return write(files::FilePieces(&bytes, 1));
        };
    }

    if (!QDir().mkpath(directory_)) {
        fail(QStringLiteral("无法创建背景图片文件夹：") + directory_);
    }
    BackgroundImageItem item;
    item.id = QUuid::createUuid();
    item.fileName = backgroundimages::idString(item.id) + QLatin1Char('.') + extension;
    item.displayName = sourceName;
    const std::optional<QString> destination = filePath(item);
    if (!destination) {
        fail(QStringLiteral("无法复制图片文件：") + sourceName);
    }
    // The copy goes to a temporary name in the folder and is renamed into
    // place only when complete, so a failed copy leaves nothing behind.
    try {
        files::writeAtomically(contents, *destination, files::WriteOptions{});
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
