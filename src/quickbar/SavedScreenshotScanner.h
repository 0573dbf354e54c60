#pragma once

#include <functional>
#include <vector>

#include <QHash>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QSizeF>
#include <QString>

#include "quickbar/PngThumbnailDecoder.h"
#include "quickbar/SavedScreenshotItem.h"

namespace klipta {

// Pixel sizes read from file headers, remembered by path, size and
// modification time, so that a rescan of a large folder reads only the files
// that are new or changed. Shared between the scans of one gallery; safe to
// use from any thread.
class PixelSizeCache {
public:
    struct Key {
        qint64 fileSize = 0;
        qint64 modifiedNs = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };

    std::optional<QSizeF> find(const QByteArray& path, const Key& key) const;
    // Keeps exactly these entries (the files of the latest listing).
    void replace(QHash<QByteArray, std::pair<Key, QSizeF>> entries);
    qsizetype size() const;

private:
    mutable QMutex mutex_;
    QHash<QByteArray, std::pair<Key, QSizeF>> entries_;
};

// Lists a folder's screenshots and reads their pixel sizes and thumbnails.
// Holds no state; every function may run on any thread.
namespace SavedScreenshotScanner {

// Lower-case extensions of the files listed.
bool isSupportedExtension(const QString& lowerCaseExtension);

// The regular, non-hidden files directly in `directory` whose names begin with
// `prefix` (case-sensitive; an empty prefix takes all) and whose extension is
// png, jpg or jpeg in any letter case; newest first, equal times by name,
// greater first. Symbolic links are not followed. An unreadable or missing
// folder gives an empty list. `cache`, when given, is consulted and then
// holds the sizes of this listing.
QList<SavedScreenshotItem> scan(const QString& directory, const QString& prefix,
                                PixelSizeCache* cache = nullptr);

// A listing in two steps: the folder listed and ordered with the sizes of its
// first rows, then the sizes of the rest. The gallery shows the newest files
// first, so the first step is all a first screen of cards needs, and in a
// large folder it takes a small part of the time the headers of every file do.
struct Listing {
    QList<SavedScreenshotItem> items;
    // Rows of `items` whose pixel sizes are still to be read, ascending.
    QList<qsizetype> unsized;
    // Each row's file version, what its size is remembered by.
    std::vector<PixelSizeCache::Key> keys;
};

// What a listing tells as soon as it knows the files' times: its first rows,
// in its order, without their pixel sizes. Whatever needs only the newest
// files (their thumbnails) can start before the rest is built and sorted.
struct NewestRows {
    qsizetype count = 0;
    std::function<void(const QList<SavedScreenshotItem>& rows)> take;
};

// `scan`'s listing with the headers of at most its first `sizedRows` rows
// read (those remembered by `cache` need no read, wherever they are).
// `newest.take`, when set, is called once on the calling thread with the
// listing's first `newest.count` rows before the listing is built.
Listing listFirstRows(const QString& directory, const QString& prefix, PixelSizeCache* cache,
                      qsizetype sizedRows, const NewestRows& newest = {});
// Reads the sizes still unknown, on the calling thread only, and then makes
// `cache`, when given, hold the sizes of this listing.
void readRemainingSizes(Listing& listing, PixelSizeCache* cache);

// The pixel size from the file's header, without decoding pixels; 0 × 0 when
// it cannot be read. `path` is the file system's bytes.
QSizeF readPixelDimensions(const QByteArray& path);

// The image at most `maxPixelSize` pixels on its longer side (its orientation
// applied), else the whole image; a null image when the file is no readable
// image or has more pixels than any reader of the app takes. Reads only the
// file's image data, and never holds the picture at full size twice.
QImage loadDownsampledImage(const QByteArray& path, int maxPixelSize);

// The thumbnail as an image, without a copy: its pixels go back to the
// system as soon as the image lets go of them, whichever thread made them.
QImage imageOf(pngthumbnail::Thumbnail thumbnail);

}  // namespace SavedScreenshotScanner

}  // namespace klipta
