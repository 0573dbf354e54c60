/*
 * Derives a screenshot's id and its display labels from the item's stored values, without touching
 * the file.
 */
#include "quickbar/SavedScreenshotItem.h"

#include <QLocale>
#include <QStringDecoder>

namespace klipta {

QString SavedScreenshotItem::idForPath(const QByteArray& path) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(path);
    // The error state is known only after the conversion to text above has run the decoder.
    if (!decoder.hasError()) {
        return text;
    }
    return text + QChar(u'\0') + QString::fromLatin1(path.toHex());
}

QString SavedScreenshotItem::dimensionsLabel() const {
    if (!(pixelSize.width() > 0 && pixelSize.height() > 0)) {
        return {};
    }
    return QStringLiteral("%1 × %2")
        .arg(static_cast<qint64>(pixelSize.width()))
        .arg(static_cast<qint64>(pixelSize.height()));
}

QString SavedScreenshotItem::relativeTimeLabel(const QDateTime& now, const QTimeZone& zone) const {
    if (!modifiedAt.isValid()) {
        return {};
    }
    // Negative when the file's time lies after `now`; both elapsed-time ranges then fail and a
    // calendar label is used.
    const qint64 seconds = modifiedAt.secsTo(now);
    if (seconds >= 0 && seconds < 60) {
        return QStringLiteral("刚刚");
    }
    if (seconds >= 60 && seconds < 3600) {
        return QStringLiteral("%1 分钟前").arg(seconds / 60);
    }
    // Calendar days count only from an hour on: at 00:20 a file from 23:50 is still "30 分钟前", at
    // 01:00 it is "昨天 23:50".
    const QDateTime local = modifiedAt.toTimeZone(zone);
    const QDate today = now.toTimeZone(zone).date();
    const QLocale locale;
    if (local.date() == today) {
        return QStringLiteral("今天 ") + locale.toString(local, QStringLiteral("HH:mm"));
    }
    if (local.date() == today.addDays(-1)) {
        return QStringLiteral("昨天 ") + locale.toString(local, QStringLiteral("HH:mm"));
    }
    if (local.date().year() == today.year()) {
        return locale.toString(local, QStringLiteral("M月d日 HH:mm"));
    }
    return locale.toString(local, QStringLiteral("yyyy年M月d日"));
}

}  // namespace klipta
