/*
 * Chooses between PNG and JPEG, encodes the image with its pixel density recorded, and writes
 * files under names not yet taken. PNGs of up to 32 bits per pixel go through the PNG encoder,
 * which can hand over pieces as they are made; JPEG and deeper images are encoded whole by Qt. The
 * encoding functions share one format choice, so the bytes agree with the extension and content
 * type reported. File names come from a timestamp and an attempt number.
 */
#include "imageio/ImageExportCodec.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QLocale>
#include <QUuid>

#include "core/AtomicFiles.h"
#include "imageio/PngEncoder.h"

namespace klipta::ImageExportCodec {

namespace {

// Applies to the automatic choice: 1280 × 720 is 921,600 pixels and becomes PNG, while an opaque
// 1920 × 1080 with 2,073,600 becomes JPEG.
constexpr qint64 kAutoJpegMinPixels = 1'200'000;
// A corner with alpha 249 counts as transparent, one with 250 as opaque.
constexpr int kCornerOpaqueAlpha = 250;
constexpr int kJpegQuality = 92;
constexpr int kNumberedAttempts = 999;

ResolvedImageFormat pngFormat() {
    return {QStringLiteral("image/png"), QStringLiteral("png"), QStringLiteral("PNG")};
}

ResolvedImageFormat jpegFormat() {
    return {QStringLiteral("image/jpeg"), QStringLiteral("jpg"), QStringLiteral("JPEG")};
}

// Whether the image may contain transparency. Formats without alpha never
// do; for the others the four corners decide, because the transparent parts
// of a screenshot (a window's rounded corners, its shadow) reach the corners.
// Layouts with less than 8 bits of alpha per pixel, or no pixels, are taken
// as transparent.
bool imageMayContainTransparency(const QImage& image) {
    if (!image.hasAlphaChannel()) {
        return false;
    }
    if (image.width() <= 0 || image.height() <= 0 || image.depth() < 32) {
        return true;
    }
    const int right = image.width() - 1;
    const int bottom = image.height() - 1;
    const QPoint corners[] = {{0, 0}, {right, 0}, {0, bottom}, {right, bottom}};
    return std::any_of(std::begin(corners), std::end(corners),
                       [&](QPoint p) { return qAlpha(image.pixel(p)) < kCornerOpaqueAlpha; });
}

// Scale 2 gives 144. Scales below 1, infinite or NaN give 72, so the density written is never zero
// or undefined.
double dotsPerInch(double scale) {
    return 72.0 * std::max(std::isfinite(scale) ? scale : 1.0, 1.0);
}

std::optional<QByteArray> writeWithQt(const QImage& image, const char* format, int quality,
                                      double dpi) {
    // The density is set on a copy, leaving the caller's image as it was. QImage stores dots per
    // metre: 144 dpi is 5669 after rounding.
    QImage tagged = image;
    const int perMetre = static_cast<int>(std::round(dpi / 0.0254));
    tagged.setDotsPerMeterX(perMetre);
    tagged.setDotsPerMeterY(perMetre);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // A negative quality leaves the writer's default in place; the PNG call passes -1 for this.
    if (quality >= 0) {
        writer.setQuality(quality);
    }
    if (!writer.write(tagged)) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

ResolvedImageFormat resolveFormat(const QImage& image, SaveImageFormat preference) {
    switch (preference) {
        case SaveImageFormat::png:
            return pngFormat();
        case SaveImageFormat::jpeg:
            return jpegFormat();
        case SaveImageFormat::automatic:
            break;
    }
    // Widened before multiplying, since the product of two ints could overflow.
    const qint64 pixels = static_cast<qint64>(image.width()) * image.height();
    const bool transparent = imageMayContainTransparency(image);
    // JPEG has no alpha channel, so an image that may be transparent stays PNG whatever its size.
    return (pixels < kAutoJpegMinPixels || transparent) ? pngFormat() : jpegFormat();
}

EncodedFile encodeImageFile(const QImage& image, double scale, SaveImageFormat format) {
    // An empty file is how failure is reported, here and when the writer fails below; callers test
    // isEmpty().
    if (image.isNull()) {
        return {};
    }
    const ResolvedImageFormat resolved = resolveFormat(image, format);
    const double dpi = dotsPerInch(scale);
    std::optional<QByteArray> data;
    if (resolved == jpegFormat()) {
        data = writeWithQt(image, "jpeg", kJpegQuality, dpi);
    } else if (image.depth() > 32) {
        // Deep colour keeps its precision through the general writer.
        data = writeWithQt(image, "png", -1, dpi);
    } else {
        PngEncoder::Options options;
        options.dotsPerInch = dpi;
        return PngEncoder::encodePieces(image, options);
    }
    return data ? EncodedFile::fromBytes(std::move(*data)) : EncodedFile();
}

namespace {

// PNG with `options` as it is made; other files whole, as encodeImageFile
// makes them.
bool encodeTo(const QImage& image, double scale, SaveImageFormat format,
              PngEncoder::Options options, const std::function<bool(files::FilePieces)>& sink) {
    if (image.isNull()) {
        return false;
    }
    // The same split as in encodeImageFile: the encoder used for an image must not depend on
    // whether the result is returned or sent to a sink.
    if (resolveFormat(image, format) == pngFormat() && image.depth() <= 32) {
        options.dotsPerInch = dotsPerInch(scale);
        return PngEncoder::encodeTo(image, options, sink);
    }
    const EncodedFile file = encodeImageFile(image, scale, format);
    // The sink is not called when encoding failed; otherwise it gets the whole file in one call,
    // and its answer becomes the result.
    return !file.isEmpty() && sink(file.pieces());
}

}  // namespace

bool encodeImageTo(const QImage& image, double scale, SaveImageFormat format,
                   const std::function<bool(files::FilePieces)>& sink) {
    return encodeTo(image, scale, format, PngEncoder::Options(), sink);
}

// The quick options affect only PNGs of up to 32 bits per pixel; other images come out as from
// encodeImageTo.
bool encodeQuickImageTo(const QImage& image, double scale, SaveImageFormat format,
                        const std::function<bool(files::FilePieces)>& sink) {
    return encodeTo(image, scale, format, PngEncoder::quickOptions(), sink);
}

std::optional<EncodedImagePayload> encodeImage(const QImage& image, double scale,
                                               SaveImageFormat format) {
    const EncodedFile file = encodeImageFile(image, scale, format);
    if (file.isEmpty()) {
        return std::nullopt;
    }
    // Resolved a second time from the same image and preference, so it names the format the bytes
    // were made in.
    const ResolvedImageFormat resolved = resolveFormat(image, format);
    return EncodedImagePayload{file.joined(), resolved.fileExtension, resolved.label,
                               resolved.contentType};
}

// Prepares for the default options, which encodeImageFile and encodeImageTo use, not for the quick
// ones.
void prepareEncoding(QSize size) {
    PngEncoder::prepare(size, PngEncoder::Options());
}

// The C locale keeps the digits and layout the same whatever the user's language. The time is
// local and exact to the second, so two files within a second get the same stamp.
QString formattedTimestamp(const QDateTime& date) {
    return QLocale::c().toString(date.toLocalTime(), QStringLiteral("yyyy-MM-dd-HHmmss"));
}

// Attempt 1 gives the plain name, 2 to 999 append the number, and later ones append a random UUID.
QString uniqueBaseName(const QString& timestamp, int attempt) {
    const QString base = QStringLiteral("Klipta-") + timestamp;
    if (attempt <= 1) {
        return base;
    }
    if (attempt <= kNumberedAttempts) {
        return base + QLatin1Char('-') + QString::number(attempt);
    }
    return base + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString writeUniqueFile(const QByteArray& data, const QString& directory,
                        const QString& fileExtension, const QDateTime& date,
                        files::PendingWrites* pending) {
    // The view only points into `data`, and the lambda holds a copy of the view, so `data` must
    // stay alive until the write is done.
    const QByteArrayView one(data);
    return writeUniqueFile(
        [one](const files::PieceWriter& write) { return write(files::FilePieces(&one, 1)); },
        directory, fileExtension, date, pending);
}

QString writeUniqueFile(const files::FileProducer& produce, const QString& directory,
                        const QString& fileExtension, const QDateTime& date,
                        files::PendingWrites* pending) {
    files::makePath(directory);
    // Taken once, so that all attempts vary the same base name.
    const QString timestamp = formattedTimestamp(date);
    // No upper limit: from the thousandth attempt on every name carries a new
    // UUID, so the search ends as soon as the folder accepts a file at all.
    return files::writeNewFile(
        produce, directory,
        [&](int attempt) {
            // Attempts beyond 1000 are passed on as 1000, which still yields a fresh UUID on each
            // call.
            return uniqueBaseName(timestamp, std::min(attempt, kNumberedAttempts + 1)) +
                   QLatin1Char('.') + fileExtension;
        },
        files::WriteOptions{pending});
}

}  // namespace klipta::ImageExportCodec
