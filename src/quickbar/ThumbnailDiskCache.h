#pragma once

#include <atomic>
#include <optional>

#include <QByteArray>
#include <QString>

#include "quickbar/PngThumbnailDecoder.h"
#include "quickbar/ThumbnailCacheRecord.h"

namespace klipta {

// Thumbnails kept in a folder of the user's cache between runs, one file
// each, named by a hash of the picture's path, size and time of last change
// and the thumbnail's size: a gallery opened after a restart reads a small
// thumbnail instead of decoding a screenshot of full size. A file that
// changed is simply not found (its key differs). The folder is kept within a
// budget, the records read least recently going first. Any thread.
class ThumbnailDiskCache {
public:
    static constexpr qint64 kDefaultBudgetBytes = qint64{256} << 20;
    // How many records are written between two checks of the budget.
    static constexpr int kWritesBetweenTrims = 256;

    explicit ThumbnailDiskCache(QString folder, qint64 budgetBytes = kDefaultBudgetBytes);

    const QString& folder() const { return folder_; }

    struct Kept {
        pngthumbnail::Thumbnail thumbnail;
        // The thumbnail as it was kept, compressed.
        QByteArray png;
    };
    // The thumbnail kept for exactly that key; none when there is none, or
    // its record is damaged or not one of ours.
    std::optional<Kept> read(const thumbnailrecord::Key& key) const;
    // Keeps `png` for the key, replacing what was kept. Failures (a full
    // disk, a folder that cannot be made) only lose the record.
    void write(const thumbnailrecord::Key& key, const QByteArray& png);

    // Where the record of that key lives.
    QString recordPath(const thumbnailrecord::Key& key) const;

    // Removes the records read or written least recently until the folder
    // takes at most three quarters of the budget, when it takes more than
    // the budget. The writer calls it at its first write and every
    // kWritesBetweenTrims writes after.
    void trim();

private:
    QString folder_;
    qint64 budgetBytes_;
    std::atomic<int> writes_{0};
    std::atomic<bool> folderMade_{false};
};

}  // namespace klipta
