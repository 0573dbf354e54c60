#pragma once

#include <QDir>
#include <QImage>
#include <QStringList>
#include <QTest>

namespace klipta::test {

// The screenshots the application saved into `folder`, by its file-name pattern.
inline QStringList savedScreenshots(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("Klipta-*.png")}, QDir::Files);
}

// Waits until `folder` holds exactly one screenshot and it decodes whole (the
// application writes it atomically, so a partial file is never seen); a null
// image when that did not happen within `timeoutMs`.
inline QImage waitForTheOnlySavedScreenshot(const QString& folder, int timeoutMs) {
    QImage image;
    const bool found = QTest::qWaitFor(
        [&] {
            const QStringList files = savedScreenshots(folder);
            if (files.size() != 1) {
                return false;
            }
            image = QImage(folder + QLatin1Char('/') + files.first());
            return !image.isNull();
        },
        timeoutMs);
    return found ? image : QImage();
}

}  // namespace klipta::test
