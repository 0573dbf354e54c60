#pragma once

#include <memory>
#include <optional>

#include <QImage>
#include <QString>

#include "core/BackgroundImageItem.h"

namespace klipta {

// The file side of the background library: the folder of private copies,
// importing (copying) a picture, deleting a copy and decoding one at a bounded
// size. Immutable and stateless, so any thread may call it.
class BackgroundImageStorage {
public:
    // The three sizes the library decodes at, in pixels (longer side).
    static constexpr int kThumbnailPixelSize = 320;
    static constexpr int kPreviewPixelSize = 960;
    static constexpr int kFullImagePixelSize = 4096;

    // `directory` is used as given; it is created on the first import.
    explicit BackgroundImageStorage(QString directory);

    // The process-wide storage in $XDG_DATA_HOME/Klipta/Backgrounds.
    static std::shared_ptr<const BackgroundImageStorage> defaultStorage();

    const QString& directory() const { return directory_; }

    // Copies the picture at `sourcePath` into the folder under a new id. A
    // PNG, JPEG or WebP keeps its bytes up to the end of its stream (what a
    // file carries after its picture is not copied); other formats are
    // decoded and stored as PNG, since their end cannot be told without
    // decoding. Throws CaptureError: "无法读取图片文件：<name>" for a file
    // that is not a regular file holding a whole raster picture within the
    // shared pixel limit, or the folder or copy failure.
    BackgroundImageItem importImage(const QString& sourcePath) const;
    // Removes the item's copy when there is one; failures are silent.
    void deleteFile(const BackgroundImageItem& item) const;
    // True when the item's copy exists.
    bool fileExists(const BackgroundImageItem& item) const;

    // The path of the item's copy, or nothing when its stored file name is not
    // "<its id>.<short lower-case extension>" (a stored name never reaches
    // outside the folder).
    std::optional<QString> filePath(const BackgroundImageItem& item) const;

    // A tile or preview: the longer side at most `maxPixelSize`, orientation
    // applied, device pixel ratio 2. A null image when the copy is missing or
    // does not decode.
    QImage loadThumbnail(const BackgroundImageItem& item, int maxPixelSize) const;
    // The picture for composition: its own size, or reduced so that the longer
    // side is `maxPixelDimension`.
    std::optional<PreparedBackgroundImage> loadFullImage(const BackgroundImageItem& item,
                                                         int maxPixelDimension) const;

    // The extension a copy of `sourcePath` gets: the source's, trimmed and in
    // lower case, or "png" when that is empty or not a short plain extension.
    static QString copyExtension(const QString& sourcePath);

private:
    QString directory_;
};

namespace backgroundimages {

// Decodes a raster picture file with its orientation applied, the longer side
// reduced to `maxPixelSize` when larger (0: never reduced), as ARGB32
// premultiplied. Vector formats, unreadable files, anything but a regular
// file and pictures beyond the shared pixel limit give a null image.
QImage decodeImageFile(const QString& path, int maxPixelSize);

}  // namespace backgroundimages

}  // namespace klipta
