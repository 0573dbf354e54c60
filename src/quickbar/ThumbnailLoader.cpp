#include "quickbar/ThumbnailLoader.h"

#include <algorithm>

#include <QMutexLocker>
#include <QPromise>
#include <QThread>

#include "core/ImageLimits.h"
#include "imageio/PngEncoder.h"
#include "quickbar/PngThumbnailDecoder.h"
#include "quickbar/SavedScreenshotScanner.h"

namespace klipta {

struct ThumbnailLoader::Job {
    quint64 request = 0;
    QByteArray path;
    FileVersion version;
    int maxPixelSize = 0;
    QPromise<QImage> promise;
    // Its picture is out and waits to be kept. Under the mutex.
    bool keeping = false;
};

int ThumbnailLoader::defaultThreadCount() {
    // Decoding is all computation: one thread a core, leaving one for the
    // interface, within a bound.
    return std::clamp(QThread::idealThreadCount() - 1, 2, 8);
}

ThumbnailLoader::ThumbnailLoader(int threads, Decode decode, qsizetype cacheBytes,
                                 std::shared_ptr<ThumbnailDiskCache> diskCache)
    : decode_(std::move(decode)),
      cacheBudget_(cacheBytes),
      diskCache_(std::move(diskCache)),
      // The decoders end soon after the gallery's last request, and with
      // them their stacks and the allocator's caches of each thread; a
      // gallery opened again starts them anew in far less time than a decode
      // takes.
      pool_(pools::io(), std::max(1, threads)) {
    if (!decode_) {
        decode_ = SavedScreenshotScanner::loadDownsampledImage;
    }
}

ThumbnailLoader::~ThumbnailLoader() {
    std::deque<std::shared_ptr<Job>> dropped;
    {
        QMutexLocker lock(&mutex_);
        dropped.swap(pending_);
    }
    for (const auto& job : dropped) {
        drop(*job);
    }
    // The thumbnails waiting to be kept still are: their starts are queued.
    pool_.waitForDone();
}

void ThumbnailLoader::drop(Job& job) {
    job.promise.future().cancel();
    job.promise.finish();
}

std::shared_ptr<ThumbnailLoader::Job> ThumbnailLoader::inFlightLocked(const QByteArray& path,
                                                                      FileVersion version,
                                                                      int maxPixelSize) const {
    const auto it = inFlight_.constFind(path);
    if (it == inFlight_.constEnd() || (*it)->version != version ||
        (*it)->maxPixelSize != maxPixelSize) {
        return nullptr;
    }
    return *it;
}

void ThumbnailLoader::forgetLocked(const std::shared_ptr<Job>& job) {
    const auto it = inFlight_.constFind(job->path);
    if (it != inFlight_.constEnd() && *it == job) {
        inFlight_.erase(it);
    }
}

QFuture<QImage> ThumbnailLoader::load(const QByteArray& path, FileVersion version,
                                      int maxPixelSize) {
    std::shared_ptr<Job> dropped;
    QFuture<QImage> future;
    {
        QMutexLocker lock(&mutex_);
        if (const std::shared_ptr<Job> running = inFlightLocked(path, version, maxPixelSize)) {
            // Asked for again: a decode still waiting is the newest request
            // now, and takes its place in the cache's order too.
            running->request = nextRequest_++;
            const auto waiting = std::find(pending_.begin(), pending_.end(), running);
            if (waiting != pending_.end()) {
                pending_.erase(waiting);
                pending_.push_back(running);
            }
            return running->promise.future();
        }
        auto job = std::make_shared<Job>();
        job->path = path;
        job->version = version;
        job->maxPixelSize = maxPixelSize;
        job->promise.start();
        future = job->promise.future();
        job->request = nextRequest_++;
        inFlight_.insert(path, job);
        pending_.push_back(std::move(job));
        if (pending_.size() > kMaxPending) {
            dropped = std::move(pending_.front());
            pending_.pop_front();
            forgetLocked(dropped);
        }
    }
    if (dropped) {
        drop(*dropped);
    }
    // Each start runs one job, whichever is the newest by then.
    pool_.start([this] { runNewest(); });
    return future;
}

bool ThumbnailLoader::holds(const QByteArray& path, FileVersion version, int maxPixelSize) const {
    QMutexLocker lock(&mutex_);
    if (const std::shared_ptr<Job> job = inFlightLocked(path, version, maxPixelSize);
        job && job->keeping) {
        return true;
    }
    const auto it = cacheIndex_.constFind(path);
    return it != cacheIndex_.constEnd() && (*it)->version == version &&
           (*it)->maxPixelSize == maxPixelSize;
}

qsizetype ThumbnailLoader::cachedBytes() const {
    QMutexLocker lock(&mutex_);
    return cacheBytes_;
}

namespace {

thumbnailrecord::Key recordKey(const QByteArray& path, ThumbnailLoader::FileVersion version,
                               int maxPixelSize) {
    return {std::string_view(path.constData(), static_cast<std::size_t>(path.size())),
            static_cast<std::uint64_t>(version.fileSize), version.modifiedMs,
            static_cast<std::uint32_t>(maxPixelSize)};
}

QByteArray compressed(const QImage& image) {
    PngEncoder::Options options = PngEncoder::quickOptions();
    options.maxThreads = 1;
    return PngEncoder::encode(image, options);
}

}  // namespace

void ThumbnailLoader::runNewest() {
    std::shared_ptr<Job> job;
    std::optional<QImage> toKeep;
    {
        QMutexLocker lock(&mutex_);
        // A gallery scrolled on and on always has decodes waiting: past a
        // few screens' worth, the pictures waiting to be kept go first, so
        // that they are not all held at once.
        if (!pending_.empty() && toKeep_.size() < kMaxWaitingToKeep) {
            job = std::move(pending_.back());
            pending_.pop_back();
        } else if (!toKeep_.empty()) {
            job = std::move(toKeep_.front().first);
            toKeep.emplace(std::move(toKeep_.front().second));
            toKeep_.pop_front();
        } else {
            return;
        }
    }
    if (toKeep) {
        keep(job, *toKeep);
        forget(job);
        return;
    }
    if (std::optional<QImage> cached = fromCache(*job)) {
        publish(*job, std::move(*cached));
        forget(job);
        return;
    }
    if (std::optional<QImage> kept = fromDisk(*job)) {
        publish(*job, std::move(*kept));
        forget(job);
        return;
    }
    const QImage image = decode_(job->path, job->maxPixelSize);
    if (image.isNull() || (cacheBudget_ <= 0 && !diskCache_)) {
        publish(*job, image);
        forget(job);
        return;
    }
    {
        // Marked first, so that a gallery that sees the result finds it held.
        QMutexLocker lock(&mutex_);
        job->keeping = true;
        toKeep_.emplace_back(job, image);
    }
    publish(*job, image);
    // Kept by a later turn, once the decodes asked for by then have run: the
    // job stays in flight meanwhile, so that a request made meanwhile shares
    // its result.
    pool_.start([this] { runNewest(); });
}

void ThumbnailLoader::keep(const std::shared_ptr<Job>& job, const QImage& image) {
    const QByteArray png = compressed(image);
    if (png.isEmpty()) {
        return;
    }
    remember(*job, png);
    if (diskCache_) {
        diskCache_->write(recordKey(job->path, job->version, job->maxPixelSize), png);
    }
}

void ThumbnailLoader::publish(Job& job, QImage image) {
    job.promise.addResult(std::move(image));
    job.promise.finish();
}

void ThumbnailLoader::forget(const std::shared_ptr<Job>& job) {
    QMutexLocker lock(&mutex_);
    forgetLocked(job);
}

std::optional<QImage> ThumbnailLoader::fromCache(const Job& job) {
    QByteArray png;
    {
        QMutexLocker lock(&mutex_);
        const auto it = cacheIndex_.constFind(job.path);
        if (it == cacheIndex_.constEnd()) {
            return std::nullopt;
        }
        const auto entry = *it;
        if (entry->version != job.version || entry->maxPixelSize != job.maxPixelSize) {
            return std::nullopt;  // the file changed: decoded afresh
        }
        entry->request = job.request;
        cache_.splice(cache_.begin(), cache_, entry);
        png = entry->png;
    }
    pngthumbnail::Result decoded = pngthumbnail::decode(
        reinterpret_cast<const std::uint8_t*>(png.constData()),
        static_cast<std::size_t>(png.size()), job.maxPixelSize, imagelimits::kMaxPixels);
    if (!decoded.thumbnail) {
        return std::nullopt;
    }
    QImage image = SavedScreenshotScanner::imageOf(std::move(*decoded.thumbnail));
    return image.isNull() ? std::nullopt : std::optional<QImage>(std::move(image));
}

std::optional<QImage> ThumbnailLoader::fromDisk(const Job& job) {
    if (!diskCache_) {
        return std::nullopt;
    }
    std::optional<ThumbnailDiskCache::Kept> kept =
        diskCache_->read(recordKey(job.path, job.version, job.maxPixelSize));
    if (!kept) {
        return std::nullopt;
    }
    QImage image = SavedScreenshotScanner::imageOf(std::move(kept->thumbnail));
    if (image.isNull()) {
        return std::nullopt;
    }
    remember(job, std::move(kept->png));
    return image;
}

void ThumbnailLoader::remember(const Job& job, const QByteArray& png) {
    if (cacheBudget_ <= 0 || png.isEmpty() || png.size() > cacheBudget_) {
        return;
    }
    QMutexLocker lock(&mutex_);
    // Read under the lock: a request for the same file meanwhile moves the
    // job's request on.
    CacheEntry entry{job.path, job.version, job.maxPixelSize, png, job.request};
    if (const auto it = cacheIndex_.constFind(job.path); it != cacheIndex_.constEnd()) {
        cacheBytes_ -= (*it)->png.size();
        cache_.erase(*it);
        cacheIndex_.erase(it);
    }
    cacheBytes_ += entry.png.size();
    // Decodes finish out of order (the newest request is decoded first):
    // each entry goes where its request puts it.
    auto at = std::find_if(cache_.begin(), cache_.end(),
                           [&](const CacheEntry& other) { return other.request < job.request; });
    cacheIndex_.insert(job.path, cache_.insert(at, std::move(entry)));
    while (cacheBytes_ > cacheBudget_) {
        cacheBytes_ -= cache_.back().png.size();
        cacheIndex_.remove(cache_.back().path);
        cache_.pop_back();
    }
}

}  // namespace klipta
