#include "quickbar/SavedScreenshotScanner.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QMutexLocker>

#include "core/ImageLimits.h"
#include "core/RegularFile.h"
#include "imageio/ImageHeader.h"
#include "platform/Concurrency.h"
#include "quickbar/PngThumbnailDecoder.h"

namespace klipta {

std::optional<QSizeF> PixelSizeCache::find(const QByteArray& path, const Key& key) const {
    QMutexLocker lock(&mutex_);
    const auto it = entries_.constFind(path);
    if (it == entries_.constEnd() || it->first != key) {
        return std::nullopt;
    }
    return it->second;
}

void PixelSizeCache::replace(QHash<QByteArray, std::pair<Key, QSizeF>> entries) {
    QMutexLocker lock(&mutex_);
    entries_.swap(entries);
}

qsizetype PixelSizeCache::size() const {
    QMutexLocker lock(&mutex_);
    return entries_.size();
}

namespace SavedScreenshotScanner {

namespace {

// The toolkit's reader on an open descriptor, from its start.
QSize sizeFromToolkit(int fd) {
    QFile file;
    if (::lseek(fd, 0, SEEK_SET) != 0 ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        return {};
    }
    QImageReader reader(&file);
    return reader.size();
}

QSizeF sizeFromDescriptor(int fd) {
    struct stat st {};
    const QSizeF unknown(0, 0);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        return unknown;
    }
    imageheader::BlockReader reader(fd);
    unsigned char head[8];
    const long got = reader(0, head, sizeof head);
    if (got <= 0) {
        return unknown;
    }
    if (imageheader::sniff(head, static_cast<std::size_t>(got)) != imageheader::Format::unknown) {
        const auto size = imageheader::readPixelSize(std::ref(reader));
        return size ? QSizeF(size->width, size->height) : unknown;
    }
    // Another format under a screenshot's name: the toolkit's readers know
    // more of them and read only the header too.
    const QSize size = sizeFromToolkit(fd);
    return size.isValid() && !size.isEmpty() ? QSizeF(size) : unknown;
}

QString lowerCaseExtension(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
}

struct Entry {
    SavedScreenshotItem item;
    qint64 modifiedNs = 0;
    // The name in canonical composition, the order of equal times.
    QString sortName;
    bool needsHeader = false;
};

// Fewer headers than this are read on the listing's own thread.
constexpr std::size_t kParallelHeaderReads = 64;
// Headers a thread claims at a time: small reads, too quick to hand out one by
// one.
constexpr std::int64_t kHeaderReadGrain = 8;

// Code point order. UTF-16 units order the same except where a surrogate
// pair (U+10000 and above) meets a unit from U+E000 to U+FFFF.
bool scalarGreater(QStringView a, QStringView b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x == y) {
            continue;
        }
        const bool xSurrogate = QChar::isSurrogate(x);
        const bool ySurrogate = QChar::isSurrogate(y);
        if (xSurrogate != ySurrogate && (xSurrogate ? y : x) >= 0xe000) {
            return xSurrogate;
        }
        return x > y;
    }
    return a.size() > b.size();
}

}  // namespace

bool isSupportedExtension(const QString& lowerCaseExtension) {
    return lowerCaseExtension == QLatin1String("png") ||
           lowerCaseExtension == QLatin1String("jpg") ||
           lowerCaseExtension == QLatin1String("jpeg");
}

namespace {

// Reads the sizes of `rows` of the listing, opening each file through
// `open`; on several threads when there are many.
template <typename Open>
void readSizes(Listing& listing, const QList<qsizetype>& rows, bool parallel, const Open& open) {
    // Each read touches its own row only, through the list's one copy.
    SavedScreenshotItem* items = listing.items.data();
    const auto readRow = [&](qsizetype row) {
        SavedScreenshotItem& item = items[row];
        const int fd = open(item.path);
        if (fd >= 0) {
            item.pixelSize = sizeFromDescriptor(fd);
            ::close(fd);
        }
    };
    if (parallel && static_cast<std::size_t>(rows.size()) >= kParallelHeaderReads) {
        parallelFor(0, static_cast<std::int64_t>(rows.size()), kHeaderReadGrain,
                    [&](std::int64_t i) { readRow(rows[static_cast<qsizetype>(i)]); });
    } else {
        std::for_each(rows.begin(), rows.end(), readRow);
    }
}

// Non-blocking, so that a file swapped for a pipe since the stat cannot stall
// the listing; links are not followed.
constexpr int kHeaderOpenFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

}  // namespace

namespace {

// Files listed below this many are looked up on the listing's own thread.
constexpr std::size_t kParallelStats = 256;
// Files a thread claims at a time.
constexpr std::int64_t kStatGrain = 64;

// A file with a screenshot's name, and what its stat told.
struct Candidate {
    QByteArray rawName;
    QString fileName;
    // The name in canonical composition, the order of equal times.
    QString sortName;
    bool png = false;
    // A regular file: links are not followed (a link named like a screenshot
    // is not one).
    bool regular = false;
    qint64 modifiedNs = 0;
    qint64 size = 0;
};

void statCandidate(int dirFd, Candidate& candidate) {
    struct stat st {};
    if (::fstatat(dirFd, candidate.rawName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
        return;
    }
    candidate.regular = true;
    candidate.modifiedNs = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    candidate.size = st.st_size;
}

// The listing's order: newest first, equal times by the greater name.
bool listedBefore(qint64 aModifiedNs, QStringView aName, qint64 bModifiedNs, QStringView bName) {
    if (aModifiedNs != bModifiedNs) {
        return aModifiedNs > bModifiedNs;
    }
    return scalarGreater(aName, bName);
}

// The item of a candidate, its pixel size unknown.
SavedScreenshotItem itemOf(const Candidate& candidate, const QByteArray& folderPrefix) {
    SavedScreenshotItem item;
    item.path = folderPrefix + candidate.rawName;
    item.id = SavedScreenshotItem::idForPath(item.path);
    // In UTC: no time zone is consulted per file; labels convert later.
    item.modifiedAt = QDateTime::fromMSecsSinceEpoch(candidate.modifiedNs / 1'000'000, Qt::UTC);
    item.fileSize = candidate.size;
    item.formatLabel = candidate.png ? QStringLiteral("PNG") : QStringLiteral("JPEG");
    item.pixelSize = QSizeF(0, 0);
    item.fileName = candidate.fileName;
    return item;
}

// The first `count` regular candidates in the listing's order, ties in the
// order listed, as the full sort (a stable one) leaves them.
QList<SavedScreenshotItem> newestOf(const std::vector<Candidate>& candidates, qsizetype count,
                                    const QByteArray& folderPrefix) {
    std::vector<std::uint32_t> regular;
    regular.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].regular) {
            regular.push_back(static_cast<std::uint32_t>(i));
        }
    }
    const auto first = static_cast<std::ptrdiff_t>(
        std::min(regular.size(), static_cast<std::size_t>(std::max<qsizetype>(count, 0))));
    std::partial_sort(regular.begin(), regular.begin() + first, regular.end(),
                      [&](std::uint32_t a, std::uint32_t b) {
                          const Candidate& x = candidates[a];
                          const Candidate& y = candidates[b];
                          if (x.modifiedNs == y.modifiedNs && x.sortName == y.sortName) {
                              return a < b;
                          }
                          return listedBefore(x.modifiedNs, x.sortName, y.modifiedNs, y.sortName);
                      });
    QList<SavedScreenshotItem> items;
    items.reserve(first);
    for (auto it = regular.begin(); it != regular.begin() + first; ++it) {
        items.append(itemOf(candidates[*it], folderPrefix));
    }
    return items;
}

}  // namespace

Listing listFirstRows(const QString& directory, const QString& prefix, PixelSizeCache* cache,
                      qsizetype sizedRows, const NewestRows& newest) {
    Listing listing;
    const QByteArray folder = QFile::encodeName(QDir::cleanPath(QDir(directory).absolutePath()));
    DIR* dir = ::opendir(folder.constData());
    if (dir == nullptr) {
        return listing;
    }
    const int dirFd = ::dirfd(dir);
    const QByteArray folderPrefix = folder == "/" ? folder : folder + '/';
    std::vector<Candidate> candidates;
    candidates.reserve(1024);
    while (const struct dirent* dirEntry = ::readdir(dir)) {
        const char* rawName = dirEntry->d_name;
        if (rawName[0] == '.') {
            continue;  // hidden, and the folder's own "." and ".."
        }
        QString fileName = QFile::decodeName(rawName);
        const QString extension = lowerCaseExtension(fileName);
        if (!isSupportedExtension(extension) ||
            (!prefix.isEmpty() && !fileName.startsWith(prefix))) {
            continue;
        }
        Candidate& candidate = candidates.emplace_back();
        candidate.rawName = rawName;
        candidate.sortName = fileName.normalized(QString::NormalizationForm_C);
        candidate.fileName = std::move(fileName);
        candidate.png = extension == QLatin1String("png");
    }
    // The stats of a large folder, most of a listing's time, run on several
    // threads; they only fill in their candidate, so the listing is the same
    // as if they ran one by one.
    const auto statAt = [&](std::int64_t i) {
        statCandidate(dirFd, candidates[static_cast<std::size_t>(i)]);
    };
    if (candidates.size() >= kParallelStats) {
        parallelFor(0, static_cast<std::int64_t>(candidates.size()), kStatGrain, statAt);
    } else {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            statAt(static_cast<std::int64_t>(i));
        }
    }
    if (newest.take) {
        newest.take(newestOf(candidates, newest.count, folderPrefix));
    }
    std::vector<Entry> entries;
    entries.reserve(candidates.size());
    for (Candidate& candidate : candidates) {
        if (!candidate.regular) {
            continue;
        }
        Entry entry;
        entry.modifiedNs = candidate.modifiedNs;
        entry.item = itemOf(candidate, folderPrefix);
        SavedScreenshotItem& item = entry.item;
        if (auto cached =
                cache ? cache->find(item.path, {item.fileSize, entry.modifiedNs}) : std::nullopt) {
            item.pixelSize = *cached;
        } else {
            entry.needsHeader = true;
        }
        entry.sortName = std::move(candidate.sortName);
        entries.push_back(std::move(entry));
    }
    candidates = {};

    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return listedBefore(a.modifiedNs, a.sortName, b.modifiedNs, b.sortName);
    });
    listing.items.reserve(static_cast<qsizetype>(entries.size()));
    listing.keys.reserve(entries.size());
    QList<qsizetype> readNow;
    for (Entry& entry : entries) {
        const qsizetype row = listing.items.size();
        if (entry.needsHeader) {
            (row < sizedRows ? readNow : listing.unsized).append(row);
        }
        listing.keys.push_back({entry.item.fileSize, entry.modifiedNs});
        listing.items.append(std::move(entry.item));
    }
    entries = {};
    readSizes(listing, readNow, true, [dirFd](const QByteArray& path) {
        return ::openat(dirFd, path.constData() + path.lastIndexOf('/') + 1, kHeaderOpenFlags);
    });
    ::closedir(dir);
    if (listing.unsized.isEmpty()) {
        readRemainingSizes(listing, cache);  // only remembers the sizes
    }
    return listing;
}

void readRemainingSizes(Listing& listing, PixelSizeCache* cache) {
    // On this thread alone: nobody waits for these sizes, while the
    // thumbnails of the first rows are being decoded on every other core.
    readSizes(listing, listing.unsized, false,
              [](const QByteArray& path) { return ::open(path.constData(), kHeaderOpenFlags); });
    listing.unsized.clear();
    if (cache != nullptr) {
        QHash<QByteArray, std::pair<PixelSizeCache::Key, QSizeF>> sizes;
        sizes.reserve(listing.items.size());
        for (qsizetype row = 0; row < listing.items.size(); ++row) {
            const SavedScreenshotItem& item = listing.items[row];
            sizes.insert(item.path, {listing.keys[static_cast<std::size_t>(row)], item.pixelSize});
        }
        cache->replace(std::move(sizes));
    }
}

QList<SavedScreenshotItem> scan(const QString& directory, const QString& prefix,
                                PixelSizeCache* cache) {
    return listFirstRows(directory, prefix, cache, std::numeric_limits<qsizetype>::max()).items;
}

QSizeF readPixelDimensions(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return QSizeF(0, 0);
    }
    const QSizeF size = sizeFromDescriptor(fd);
    ::close(fd);
    return size;
}

QImage imageOf(pngthumbnail::Thumbnail thumbnail) {
    const QImage::Format format =
        thumbnail.opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    std::uint8_t* pixels = thumbnail.pixels.release();
    QImage image(pixels, thumbnail.width, thumbnail.height, thumbnail.width * 4, format,
                 pngthumbnail::PixelMemory::free, pixels);
    if (image.isNull()) {
        pngthumbnail::PixelMemory::free(pixels);
    }
    return image;
}

namespace {

// A picture the PNG decoder does not take (another format, an interlaced or
// damaged PNG), through the toolkit's readers.
QImage downsampledByToolkit(QFile& file, int maxPixelSize) {
    if (!file.seek(0)) {
        return {};
    }
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (!imagelimits::withinPixelLimit(full)) {
        return {};
    }
    QSize scaled;
    if (full.isValid() && maxPixelSize > 0 &&
        (full.width() > maxPixelSize || full.height() > maxPixelSize)) {
        scaled = full.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio).expandedTo({1, 1});
    }
    // The toolkit's PNG reader scales palette and low-bit pictures into
    // noise, so those PNGs are read whole and scaled here; a JPEG is scaled
    // while it is decoded.
    const bool readerScales = reader.format() != "png";
    if (scaled.isValid() && readerScales) {
        reader.setScaledSize(scaled);
    }
    QImage image = reader.read();
    if (image.isNull() && scaled.isValid() && readerScales && file.seek(0)) {
        // No small version could be made: the whole picture, if any.
        QImageReader whole(&file);
        whole.setAutoTransform(true);
        image = whole.read();
    }
    if (!image.isNull() && scaled.isValid() && !readerScales) {
        // Converted in place where the depth allows, so that the picture is
        // not held twice at full size.
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                : QImage::Format_RGB32);
        image = image.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

}  // namespace

QImage loadDownsampledImage(const QByteArray& path, int maxPixelSize) {
    const std::unique_ptr<QFile> file = regularfile::open(path);
    if (!file) {
        return {};
    }
    // Screenshots are mostly PNGs: made small while their rows are read,
    // without ever holding the full picture.
    imageheader::BlockReader reader(file->handle());
    unsigned char head[8] = {};
    if (reader(0, head, sizeof head) == sizeof head &&
        imageheader::hasPngSignature(head, sizeof head)) {
        pngthumbnail::Result result =
            pngthumbnail::decode(std::ref(reader), maxPixelSize, imagelimits::kMaxPixels);
        if (result.thumbnail) {
            return imageOf(std::move(*result.thumbnail));
        }
        if (result.failure == pngthumbnail::Failure::tooLarge ||
            result.failure == pngthumbnail::Failure::damaged) {
            // A damaged PNG is damaged for every decoder; the toolkit's would
            // only print its complaints on standard error.
            return {};
        }
    }
    return downsampledByToolkit(*file, maxPixelSize);
}

}  // namespace SavedScreenshotScanner

}  // namespace klipta
