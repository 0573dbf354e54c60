#pragma once

#include <memory>
#include <optional>

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QStringList>
#include <QUuid>

#include "core/BackgroundImageItem.h"
#include "core/BackgroundImageStorage.h"

namespace klipta {

struct BackgroundImageImportResult {
    QList<BackgroundImageItem> added;
    BackgroundImageImportSummary summary;
};

// The observable side of the background library, on the main thread: tiles and
// the preview for the pickers, a one-entry cache of the full picture for
// composition, and the file work of imports, pruning and removal. Every file or
// decoding step runs on the thread pool; results come back to the main thread
// and are dropped when the request they answer has been superseded.
class BackgroundAssetStore : public QObject {
    Q_OBJECT

public:
    explicit BackgroundAssetStore(std::shared_ptr<const BackgroundImageStorage> storage,
                                  QObject* parent = nullptr);

    const BackgroundImageStorage& storage() const { return *storage_; }

    // Tiles loaded so far (320 px, device pixel ratio 2), by item id.
    const QHash<QUuid, QImage>& thumbnails() const { return thumbnails_; }
    // The 960 px preview of the item last passed to an active updatePreview(),
    // or a null image.
    const QImage& previewImage() const { return previewImage_; }

    // Starts the tile load of one item unless one is in flight.
    void scheduleThumbnailLoad(const BackgroundImageItem& item);
    // Keeps previewImage() in step with the chosen item while `active`.
    void updatePreview(const std::optional<BackgroundImageItem>& item, bool active);
    // The item's picture for composition (at most 4096 px on the longer side).
    // Two requests for one item share one load; the last result is cached.
    QFuture<std::optional<PreparedBackgroundImage>> prepareFullImage(
        const BackgroundImageItem& item);
    // Drops the cached full picture and forgets any load of one.
    void releaseFullImageCache();

    // Copies the files in order while existingCount plus the number added stays
    // below maxCount; the rest are skipped untouched.
    QFuture<BackgroundImageImportResult> importImages(const QStringList& paths, int existingCount,
                                                      int maxCount);
    // Copies an older single background picture into the library.
    QFuture<std::optional<BackgroundImageItem>> migrateLegacyImage(const QString& path);
    // The given items whose copies exist, in their order.
    QFuture<QList<BackgroundImageItem>> pruneMissingItems(const QList<BackgroundImageItem>& items);
    // Forgets everything held for the item and deletes its copy in the background.
    void removeAsset(const BackgroundImageItem& item);

Q_SIGNALS:
    void thumbnailsChanged();
    void previewImageChanged();

private:
    void setPreviewImage(QImage image);
    void cancelPreview();

    std::shared_ptr<const BackgroundImageStorage> storage_;

    QHash<QUuid, QImage> thumbnails_;
    QImage previewImage_;

    // Tile loads in flight, with the generation each was started under.
    QHash<QUuid, quint64> thumbnailTasks_;
    quint64 thumbnailGeneration_ = 0;

    std::optional<QUuid> previewItemID_;
    quint64 previewGeneration_ = 0;
    bool previewLoading_ = false;

    std::optional<QUuid> cachedFullImageID_;
    std::optional<PreparedBackgroundImage> cachedFullImage_;
    QFuture<std::optional<PreparedBackgroundImage>> fullImageTask_;
    std::optional<QUuid> fullImageTaskID_;
    quint64 fullImageGeneration_ = 0;
};

}  // namespace klipta
