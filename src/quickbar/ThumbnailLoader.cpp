#include "quickbar/ThumbnailLoader.h"

#include <QMutexLocker>
#include <QPromise>

#include "quickbar/SavedScreenshotScanner.h"

namespace klipta {

struct ThumbnailLoader::Job {
    QString path;
    int maxPixelSize = 0;
    QPromise<QImage> promise;
};

ThumbnailLoader::ThumbnailLoader(int threads, Decode decode) : decode_(std::move(decode)) {
    if (!decode_) {
        decode_ = SavedScreenshotScanner::loadDownsampledImage;
    }
    pool_.setMaxThreadCount(std::max(1, threads));
    pool_.setObjectName(QStringLiteral("ThumbnailLoader"));
}

ThumbnailLoader::~ThumbnailLoader() {
    std::deque<std::shared_ptr<Job>> dropped;
    {
        QMutexLocker lock(&mutex_);
        dropped.swap(pending_);
    }
    for (const auto& job : dropped) {
        job->promise.future().cancel();
        job->promise.finish();
    }
    pool_.waitForDone();
}

QFuture<QImage> ThumbnailLoader::load(const QString& path, int maxPixelSize) {
    auto job = std::make_shared<Job>();
    job->path = path;
    job->maxPixelSize = maxPixelSize;
    job->promise.start();
    QFuture<QImage> future = job->promise.future();
    {
        QMutexLocker lock(&mutex_);
        pending_.push_back(std::move(job));
    }
    // Each start runs one job, whichever is the newest by then.
    pool_.start([this] { runNewest(); });
    return future;
}

void ThumbnailLoader::runNewest() {
    std::shared_ptr<Job> job;
    {
        QMutexLocker lock(&mutex_);
        if (pending_.empty()) {
            return;
        }
        job = std::move(pending_.back());
        pending_.pop_back();
    }
    job->promise.addResult(decode_(job->path, job->maxPixelSize));
    job->promise.finish();
}

}  // namespace klipta
