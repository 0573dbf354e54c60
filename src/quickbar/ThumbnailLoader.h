#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QMutex>

#include "platform/Concurrency.h"
#include "quickbar/ThumbnailDiskCache.h"

namespace klipta {

// Decodes small versions of image files on the shared file pool, at most
// `threads` at a time. The request
// made last is decoded first: the cells the user looks at now are the ones
// asked for last, while older requests may belong to cells scrolled past. A
// file asked for again while its decode waits or runs shares that decode (a
// waiting one moves up as if asked for now): a gallery may start the decodes
// of its first cards before it has drawn them.
//
// Each thumbnail it makes is also kept compressed, up to a small budget, by
// the file's path, size and time: a gallery opened again shows them without
// reading the files, while the full images it dropped on closing give their
// memory back. With a disk cache the compressed thumbnails are also written
// there, after their result is out, and a thumbnail missing from memory is
// looked for there before its file is decoded: a gallery opened after a
// restart reads them instead of decoding screenshots of full size. Keeping
// a thumbnail (compressing it, writing it to disk) comes after its result is
// out and after every decode waiting then: it never holds back a card.
class ThumbnailLoader {
public:
    using Decode = std::function<QImage(const QByteArray& path, int maxPixelSize)>;

    // What identifies a file's content without reading it.
    struct FileVersion {
        qint64 fileSize = 0;
        qint64 modifiedMs = 0;
        friend bool operator==(const FileVersion&, const FileVersion&) = default;
    };

    static int defaultThreadCount();
    // Requests waiting beyond this many are dropped, the oldest first: cards
    // asked for while the grid was laid out, or scrolled past, are not worth
    // decoding any more (their futures end cancelled; a card drawn again asks
    // again).
    static constexpr std::size_t kMaxPending = 48;
    static constexpr qsizetype kDefaultCacheBytes = 16 << 20;
    // Decoded thumbnails (about 600 kB each) waiting to be kept beyond this
    // many are kept before the next decode.
    static constexpr std::size_t kMaxWaitingToKeep = 24;

    // `decode` runs on the pool's threads; the scanner's downsampling by
    // default. Without `diskCache` nothing outlives the loader.
    explicit ThumbnailLoader(int threads = defaultThreadCount(), Decode decode = {},
                             qsizetype cacheBytes = kDefaultCacheBytes,
                             std::shared_ptr<ThumbnailDiskCache> diskCache = nullptr);
    // Drops the requests not started yet (their futures end cancelled) and
    // waits for the decodes running.
    ~ThumbnailLoader();
    ThumbnailLoader(const ThumbnailLoader&) = delete;
    ThumbnailLoader& operator=(const ThumbnailLoader&) = delete;

    // The image, or a null image when the file gives none. `path` is the
    // file system's bytes.
    QFuture<QImage> load(const QByteArray& path, FileVersion version, int maxPixelSize);

    // Whether a load of that file would be answered without reading the
    // file: from a compressed thumbnail, or a decode whose result is out
    // and is being kept.
    bool holds(const QByteArray& path, FileVersion version, int maxPixelSize) const;

    // What the compressed thumbnails take now.
    qsizetype cachedBytes() const;

private:
    struct Job;
    struct CacheEntry {
        QByteArray path;
        FileVersion version;
        int maxPixelSize = 0;
        QByteArray png;
        // When it was last asked for: the cache keeps the thumbnails asked
        // for last, whatever order their decodes finished in.
        quint64 request = 0;
    };

    // Runs the newest decode waiting, else keeps the oldest thumbnail
    // waiting to be kept.
    void runNewest();
    // Compresses the thumbnail into the cache and writes it to disk.
    void keep(const std::shared_ptr<Job>& job, const QImage& image);
    // Hands out the result; the job stays in flight, so that a request made
    // meanwhile shares it, until forgotten.
    static void publish(Job& job, QImage image);
    // Lets a later request decode afresh.
    void forget(const std::shared_ptr<Job>& job);
    // Ends a job that never ran, cancelled.
    static void drop(Job& job);
    // The job of that file waiting or running, if any. Under the mutex.
    std::shared_ptr<Job> inFlightLocked(const QByteArray& path, FileVersion version,
                                        int maxPixelSize) const;
    void forgetLocked(const std::shared_ptr<Job>& job);
    std::optional<QImage> fromCache(const Job& job);
    std::optional<QImage> fromDisk(const Job& job);
    // Keeps the compressed thumbnail in memory, by the job's request.
    void remember(const Job& job, const QByteArray& png);

    Decode decode_;
    qsizetype cacheBudget_;
    std::shared_ptr<ThumbnailDiskCache> diskCache_;
    mutable QMutex mutex_;
    std::deque<std::shared_ptr<Job>> pending_;
    // Decoded thumbnails whose results are out, to be kept once no decode
    // waits; their jobs stay in flight until then.
    std::deque<std::pair<std::shared_ptr<Job>, QImage>> toKeep_;
    // The jobs waiting or running, by path, until their result is out.
    QHash<QByteArray, std::shared_ptr<Job>> inFlight_;
    // Most recently asked for first.
    std::list<CacheEntry> cache_;
    quint64 nextRequest_ = 0;
    QHash<QByteArray, std::list<CacheEntry>::iterator> cacheIndex_;
    qsizetype cacheBytes_ = 0;
    WorkQueue pool_;
};

}  // namespace klipta
