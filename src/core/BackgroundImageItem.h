#pragma once

#include <optional>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QUuid>

namespace klipta {

// One of the user's background pictures: a private copy in the library folder
// named after the item's id.
struct BackgroundImageItem {
    QUuid id;
    // "<ID in upper case>.<extension>", inside the library folder.
    QString fileName;
    // The imported file's name, for display.
    QString displayName;

    friend bool operator==(const BackgroundImageItem&, const BackgroundImageItem&) = default;
};

// A picture decoded for composition. The bitmap is ARGB32 premultiplied with a
// device pixel ratio of 2: its size in points is half its size in pixels.
struct PreparedBackgroundImage {
    QImage image;

    QSizeF pointSize() const { return image.deviceIndependentSize(); }
};

struct BackgroundImageImportSummary {
    int addedCount = 0;
    int skippedDueToLimit = 0;
    int failedCount = 0;

    friend bool operator==(const BackgroundImageImportSummary&,
                           const BackgroundImageImportSummary&) = default;
};

namespace backgroundimages {

// The canonical text of an id: hyphenated, upper case, no braces.
QString idString(const QUuid& id);
// Parses the hyphenated 36-character form (either case); nothing otherwise.
std::optional<QUuid> parseId(const QString& text);

// The stored list: a compact JSON array of objects with "id", "fileName" and
// "displayName".
QByteArray encodeList(const QList<BackgroundImageItem>& items);

struct DecodedList {
    // The elements that decoded, in their order.
    QList<BackgroundImageItem> items;
    // False when the data was not a JSON array or an element did not decode.
    bool complete = true;
};
// Decodes element by element, so that one damaged element costs only itself.
// Members other than the three are ignored.
DecodedList decodeList(const QByteArray& data);

}  // namespace backgroundimages

}  // namespace klipta
