/*
 * Loads background pictures at thumbnail, preview and full size on a worker pool, caches the
 * results, and runs imports, existence checks and deletions there too. Pool jobs capture their own
 * copy of the storage pointer and of their arguments and never touch the members, so a job can
 * outlive the store. The caches change only in the public calls and in the continuations attached
 * with `this` as context. Running loads are not stopped: a generation number taken at the start
 * tells a continuation whether its result is still wanted.
 */
#include "core/BackgroundAssetStore.h"

#include <type_traits>

#include "core/CaptureTypes.h"
#include "core/FutureContinuation.h"
#include "platform/Concurrency.h"

namespace klipta {

namespace {

// Thread-pool priorities: work someone waits for goes first.
constexpr int kUtilityPriority = 0;
constexpr int kUserInitiatedPriority = 1;

// Through the pool's own start(), which the thread sanitizer sees hand the
// work over, with the results and errors that WorkPool::run() gives.
template <typename F>
auto spawn(int priority, F&& work) {
    // The result type is that of calling the stored, decayed copy of `work` as an lvalue, which is
    // how a task kept by the pool calls it.
    QFuture<std::invoke_result_t<std::decay_t<F>&>> future;
    pools::io().start(detail::futureTask(std::forward<F>(work), future), priority);
    return future;
}

}  // namespace

BackgroundAssetStore::BackgroundAssetStore(std::shared_ptr<const BackgroundImageStorage> storage,
                                           QObject* parent)
    : QObject(parent), storage_(std::move(storage)) {
}

// The entry in `thumbnailTasks_` only stops a second load while one is running. Once it is gone,
// another call loads the thumbnail again, even if one is cached, so a failed load can be retried.
void BackgroundAssetStore::scheduleThumbnailLoad(const BackgroundImageItem& item) {
    if (thumbnailTasks_.contains(item.id)) {
        return;
    }
    const quint64 generation = ++thumbnailGeneration_;
    thumbnailTasks_.insert(item.id, generation);
    const QFuture<QImage> load = spawn(kUtilityPriority, [storage = storage_, item] {
        return storage->loadThumbnail(item, BackgroundImageStorage::kThumbnailPixelSize);
    });
    futures::onFinished(this, load, [this, id = item.id, generation](QImage image) {
        // A load that removeAsset() forgot about is dropped.
        if (thumbnailTasks_.value(id) != generation) {
            return;
        }
        thumbnailTasks_.remove(id);
        if (!image.isNull()) {
            thumbnails_.insert(id, std::move(image));
            Q_EMIT thumbnailsChanged();
        }
    });
}

// Moving the generation on makes a running load's result stale. The picture on show is left alone,
// so callers that want it gone also call setPreviewImage({}).
void BackgroundAssetStore::cancelPreview() {
    ++previewGeneration_;
    previewLoading_ = false;
    previewItemID_.reset();
}

void BackgroundAssetStore::setPreviewImage(QImage image) {
    // Going from no picture to no picture sends no signal.
    if (image.isNull() && previewImage_.isNull()) {
        return;
    }
    previewImage_ = std::move(image);
    Q_EMIT previewImageChanged();
}

void BackgroundAssetStore::updatePreview(const std::optional<BackgroundImageItem>& item,
                                         bool active) {
    if (!active || !item) {
        cancelPreview();
        setPreviewImage({});
        return;
    }
    // Nothing to do when this item is already loading or a picture is there. After a failed load
    // neither holds, so the same item is tried again.
    if (previewItemID_ == item->id && (!previewImage_.isNull() || previewLoading_)) {
        return;
    }
    // The current preview stays until the new one arrives.
    const quint64 generation = ++previewGeneration_;
    previewItemID_ = item->id;
    previewLoading_ = true;
    const QFuture<QImage> load = spawn(kUserInitiatedPriority, [storage = storage_, item = *item] {
        return storage->loadThumbnail(item, BackgroundImageStorage::kPreviewPixelSize);
    });
    futures::onFinished(this, load, [this, id = item->id, generation](QImage image) {
        if (generation != previewGeneration_ || previewItemID_ != id) {
            return;
        }
        previewLoading_ = false;
        // A failed load arrives as a null image and clears the previous item's preview, which
        // would otherwise stand for the wrong item.
        setPreviewImage(std::move(image));
    });
}

QFuture<std::optional<PreparedBackgroundImage>> BackgroundAssetStore::prepareFullImage(
    const BackgroundImageItem& item) {
    if (cachedFullImageID_ == item.id && cachedFullImage_) {
        return QtFuture::makeReadyFuture(cachedFullImage_);
    }
    // Requests made while the same item is loading share one future, so the picture is decoded
    // once.
    if (fullImageTaskID_ == item.id && fullImageTask_.isValid()) {
        return fullImageTask_;
    }
    // A load for another item is superseded: its caller still gets its
    // picture, but it is not cached.
    const quint64 generation = ++fullImageGeneration_;
    fullImageTaskID_ = item.id;
    const QFuture<std::optional<PreparedBackgroundImage>> load =
        spawn(kUserInitiatedPriority, [storage = storage_, item] {
            return storage->loadFullImage(item, BackgroundImageStorage::kFullImagePixelSize);
        });
    fullImageTask_ = futures::then(
        this, load,
        [this, id = item.id, generation](std::optional<PreparedBackgroundImage> result) {
            if (generation == fullImageGeneration_ && fullImageTaskID_ == id) {
                fullImageTask_ = {};
                fullImageTaskID_.reset();
                // Also a failed load: the next request then tries again.
                cachedFullImageID_ = id;
                cachedFullImage_ = result;
            }
            return result;
        });
    return fullImageTask_;
}

void BackgroundAssetStore::releaseFullImageCache() {
    // Without this step a load still running would fill the cache again after its release.
    ++fullImageGeneration_;
    fullImageTask_ = {};
    fullImageTaskID_.reset();
    cachedFullImageID_.reset();
    cachedFullImage_.reset();
}

QFuture<BackgroundImageImportResult> BackgroundAssetStore::importImages(const QStringList& paths,
                                                                        int existingCount,
                                                                        int maxCount) {
    return spawn(kUserInitiatedPriority, [storage = storage_, paths, existingCount, maxCount] {
        BackgroundImageImportResult result;
        for (const QString& path : paths) {
            // Only successful imports use up room. With 8 existing, a maximum of 10 and four paths
            // of which the second fails, the first and third are added, the second counts as
            // failed and the fourth as skipped.
            if (existingCount + result.added.size() < maxCount) {
                try {
                    result.added.append(storage->importImage(path));
                } catch (const CaptureError&) {
                    ++result.summary.failedCount;
                }
            } else {
                ++result.summary.skippedDueToLimit;
            }
        }
        result.summary.addedCount = static_cast<int>(result.added.size());
        return result;
    });
}

QFuture<std::optional<BackgroundImageItem>> BackgroundAssetStore::migrateLegacyImage(
    const QString& path) {
    return spawn(kUtilityPriority,
                 [storage = storage_, path]() -> std::optional<BackgroundImageItem> {
                     try {
                         return storage->importImage(path);
                     } catch (const CaptureError&) {
                         return std::nullopt;
                     }
                 });
}

// Returns the items whose file exists, in their given order; neither the store's caches nor
// `items` are changed.
QFuture<QList<BackgroundImageItem>> BackgroundAssetStore::pruneMissingItems(
    const QList<BackgroundImageItem>& items) {
    return spawn(kUtilityPriority, [storage = storage_, items] {
        QList<BackgroundImageItem> kept;
        for (const BackgroundImageItem& item : items) {
            if (storage->fileExists(item)) {
                kept.append(item);
            }
        }
        return kept;
    });
}

void BackgroundAssetStore::removeAsset(const BackgroundImageItem& item) {
    thumbnailTasks_.remove(item.id);
    if (thumbnails_.remove(item.id) > 0) {
        Q_EMIT thumbnailsChanged();
    }
    if (previewItemID_ == item.id) {
        cancelPreview();
        setPreviewImage({});
    }
    // Either match releases both the cached picture and the running load, even if one belongs to
    // another item. Callers already waiting still get their result.
    if (cachedFullImageID_ == item.id || fullImageTaskID_ == item.id) {
        releaseFullImageCache();
    }
    spawn(kUtilityPriority, [storage = storage_, item] { storage->deleteFile(item); });
}

}  // namespace klipta
