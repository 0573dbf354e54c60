#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QString>

#include "core/AtomicFiles.h"
#include "core/CaptureTypes.h"
#include "imageio/EncodedFile.h"

namespace klipta {

// One encoded image file, ready for the disk or the clipboard.
struct EncodedImagePayload {
    QByteArray data;
    QString fileExtension;  // "png" or "jpg"
    QString formatLabel;    // "PNG" or "JPEG", shown to the user
    QString contentType;    // "image/png" or "image/jpeg"

    friend bool operator==(const EncodedImagePayload&, const EncodedImagePayload&) = default;
};

// The file type an export resolves to.
struct ResolvedImageFormat {
    QString contentType;
    QString fileExtension;
    QString label;

    friend bool operator==(const ResolvedImageFormat&, const ResolvedImageFormat&) = default;
};

// How a screenshot becomes a file: the PNG/JPEG choice, the encoding with its
// resolution tag, the timestamped file name and the exclusive creation that
// never overwrites another file. Stateless; every function may run on any
// thread.
namespace ImageExportCodec {

// The PNG row for `png`, the JPEG row for `jpeg`; `automatic` keeps PNG for
// images under 1,200,000 pixels and for images that may be transparent
// (judged by their four corners), and takes JPEG for the rest.
ResolvedImageFormat resolveFormat(const QImage& image, SaveImageFormat preference);

// Encodes in the resolved format, tagged 72 × max(scale, 1) dpi; JPEG at
// quality 92. Nothing when encoding fails.
std::optional<EncodedImagePayload> encodeImage(const QImage& image, double scale,
                                               SaveImageFormat format);
// The same file for a file write, in the pieces the encoder made it in.
// Empty when encoding fails.
EncodedFile encodeImageFile(const QImage& image, double scale, SaveImageFormat format);
// The file encodeImageFile makes, handed to `sink` while it is being made
// (see PngEncoder::encodeTo), so that a file write runs alongside the
// encoding. False when encoding failed or the sink refused.
bool encodeImageTo(const QImage& image, double scale, SaveImageFormat format,
                   const std::function<bool(files::FilePieces)>& sink);
// A file for a program that reads it at once: PNG with the encoder's quick
// options (larger on grainy photos, much faster), handed to `sink` while it
// is being made (see PngEncoder::encodeTo); JPEG as encodeImageFile makes
// it. False when encoding failed or the sink refused.
bool encodeQuickImageTo(const QImage& image, double scale, SaveImageFormat format,
                        const std::function<bool(files::FilePieces)>& sink);

// Readies encodeImageTo and encodeImageFile for a PNG of a screenshot of up
// to `size` pixels (see PngEncoder::prepare): worth it when a save or copy
// is about to follow, since the first encoding after a pause would
// otherwise start threads and lay out fresh memory. Blocks while it works.
void prepareEncoding(QSize size);

// "yyyy-MM-dd-HHmmss" in local time, ASCII digits whatever the locale.
QString formattedTimestamp(const QDateTime& date);

// Creates the folder (with its parents) and a new file in it named
// "Klipta-<timestamp>[-N | -UUID].<fileExtension>", mode 0644, holding
// `data`. The file appears whole under its name or not at all, and never
// replaces another file. Returns the file's path. Throws FileSystemError; a
// failed write leaves no file behind. The temporary file is recorded in
// `pending` while it is written.
QString writeUniqueFile(const QByteArray& data, const QString& directory,
                        const QString& fileExtension, const QDateTime& date,
                        files::PendingWrites* pending = nullptr);
// The same with the file's bytes made while they are written.
QString writeUniqueFile(const files::FileProducer& produce, const QString& directory,
                        const QString& fileExtension, const QDateTime& date,
                        files::PendingWrites* pending = nullptr);

// The name of attempt `attempt` (1-based) without the extension: the base
// name, then "-2" … "-999", then "-" and a new upper-case UUID.
QString uniqueBaseName(const QString& timestamp, int attempt);

}  // namespace ImageExportCodec

}  // namespace klipta
