#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSizeF>
#include <QString>
#include <QTimeZone>

namespace klipta {

// One listed screenshot file. Its id is its cleaned absolute path, unique in
// a listing and the key of the gallery's selection and thumbnails.
struct SavedScreenshotItem {
    QString id;
    // The file's absolute path as the file system's bytes. Names need not be
    // valid UTF-8, and a text form would lose such a name's bytes: every file
    // operation goes through these.
    QByteArray path;
    // The last path component, as listed, for display (a byte that is no
    // UTF-8 shows as the replacement character).
    QString fileName;
    // The content modification time.
    QDateTime modifiedAt;
    qint64 fileSize = 0;
    // From the image header; 0 × 0 when it cannot be read.
    QSizeF pixelSize{0, 0};
    // "PNG", or "JPEG" for the jpg and jpeg extensions.
    QString formatLabel;

    friend bool operator==(const SavedScreenshotItem&, const SavedScreenshotItem&) = default;

    // The id of the file at `path`: the path as text when its bytes are
    // UTF-8; otherwise that text followed by a NUL and the bytes in
    // hexadecimal, which no path's text can equal, so that two names that
    // differ only in bytes that are no UTF-8 keep distinct ids.
    static QString idForPath(const QByteArray& path);

    // "1440 × 900", or empty unless both sides are positive.
    QString dimensionsLabel() const;
    // How long ago the file was written, relative to `now`: "刚刚",
    // "5 分钟前", "今天 14:05", "昨天 23:50", "3月1日 09:30" or
    // "2024年12月31日", with today, yesterday and this year taken in `zone`.
    QString relativeTimeLabel(const QDateTime& now,
                              const QTimeZone& zone = QTimeZone::systemTimeZone()) const;
};

}  // namespace klipta
