#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

namespace klipta::smartselection::model {

// The two files of a model folder (model.json and model.onnx) as they are
// read for loading. Both are read through core/RegularFile: without blocking,
// regular files only, bounded, so that a folder holding a FIFO, a device or
// a file that never ends fails as a damaged model instead of hanging.
struct ModelFiles {
    // Size and last change of one file, as its open descriptor reported them.
    struct Stamp {
        qint64 size = 0;
        // Nanoseconds since the epoch.
        qint64 modified = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };

    static constexpr qint64 kMaxDescriptionBytes = qint64(1) << 20;
    static constexpr qint64 kMaxNetworkBytes = qint64(1) << 30;

    QByteArray description;
    QByteArray network;
    Stamp descriptionStamp;
    Stamp networkStamp;

    // Reads both files of `folder`. Throws CaptureError with the text to show
    // when one is missing, no regular file, too large or unreadable.
    static ModelFiles read(const QString& folder);
    // The stamps of both files without reading them; nothing when either
    // cannot be examined.
    static std::optional<std::pair<Stamp, Stamp>> stamps(const QString& folder);

    // SHA-256 of both files, each preceded by its length: what identifies
    // the bytes whatever their stamps say.
    QByteArray digest() const;
};

}  // namespace klipta::smartselection::model
