#pragma once

#include <deque>
#include <functional>
#include <memory>

#include <QFuture>
#include <QImage>
#include <QMutex>
#include <QString>
#include <QThreadPool>

namespace klipta {

// Decodes small versions of image files on a few threads of its own. The
// request made last is decoded first: the cells the user looks at now are
// the ones asked for last, while older requests may belong to cells scrolled
// past.
class ThumbnailLoader {
public:
    using Decode = std::function<QImage(const QString& path, int maxPixelSize)>;

    static constexpr int kDefaultThreads = 2;

    // `decode` runs on the loader's threads; the scanner's downsampling by
    // default.
    explicit ThumbnailLoader(int threads = kDefaultThreads, Decode decode = {});
    // Drops the requests not started yet (their futures end cancelled) and
    // waits for the decodes running.
    ~ThumbnailLoader();
    ThumbnailLoader(const ThumbnailLoader&) = delete;
    ThumbnailLoader& operator=(const ThumbnailLoader&) = delete;

    // The image, or a null image when the file gives none.
    QFuture<QImage> load(const QString& path, int maxPixelSize);

private:
    struct Job;

    void runNewest();

    Decode decode_;
    QMutex mutex_;
    std::deque<std::shared_ptr<Job>> pending_;
    QThreadPool pool_;
};

}  // namespace klipta
