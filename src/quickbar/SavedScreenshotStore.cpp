#include "quickbar/SavedScreenshotStore.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMutex>
#include <QPointer>

#include "core/CapturePreferences.h"
#include "core/FutureContinuation.h"
#include "core/ImageLimits.h"
#include "core/Places.h"
#include "core/RegularFile.h"
#include "imageio/ImageExportCodec.h"
#include "imageio/ImageHeader.h"
#include "imageio/ScreenshotClipboard.h"
#include "platform/Concurrency.h"

namespace klipta {

namespace {

// The largest PNG a copy puts on the clipboard as it is: the largest picture
// the app reads, stored without compression, and room for its chunks.
constexpr qint64 kMaxCopyBytes = imagelimits::kMaxPixels * 4 + (qint64{64} << 20);

ThumbnailLoader::FileVersion versionOf(const SavedScreenshotItem& item) {
    return {item.fileSize, item.modifiedAt.toMSecsSinceEpoch()};
}

// Starts the loads of the thumbnails of rows [from, to) that the loader does
// not keep compressed (those decode in a few milliseconds when a card asks),
// the last first, so that the newest card, the first in the grid, is the
// newest request: the loader decodes it first.
QList<std::pair<QString, QFuture<QImage>>> startFirstDecodes(
    ThumbnailLoader& loader, const QList<SavedScreenshotItem>& items, qsizetype from,
    qsizetype to) {
    QList<std::pair<QString, QFuture<QImage>>> decodes;
    for (qsizetype row = std::min(to, items.size()) - 1; row >= from; --row) {
        const SavedScreenshotItem& item = items[row];
        if (!loader.holds(item.path, versionOf(item), SavedScreenshotStore::kThumbnailPixelSize)) {
            decodes.append({item.id, loader.load(item.path, versionOf(item),
                                                 SavedScreenshotStore::kThumbnailPixelSize)});
        }
    }
    return decodes;
}

}  // namespace

// The thumbnails of an opening gallery's first cards start as soon as both
// the newest files (told by its listing once it has their times, before the
// rest of the listing is built) and how many cards its grid shows (told once
// the panel is laid out) are known, whichever comes last; the list applied
// takes them over.
class SavedScreenshotStore::FirstDecodes {
public:
    explicit FirstDecodes(std::shared_ptr<ThumbnailLoader> loader, int cards)
        : loader_(std::move(loader)), cards_(cards) {}

    // On the listing's thread.
    void offerRows(const QList<SavedScreenshotItem>& rows) {
        QMutexLocker lock(&mutex_);
        rows_ = rows;
        rowsKnown_ = true;
        startLocked();
    }
    void offerCards(int cards) {
        QMutexLocker lock(&mutex_);
        cards_ = cards;
        startLocked();
    }
    // What was started; nothing starts after.
    QList<std::pair<QString, QFuture<QImage>>> take() {
        QMutexLocker lock(&mutex_);
        closed_ = true;
        rows_.clear();
        return std::exchange(decodes_, {});
    }

private:
    void startLocked() {
        if (closed_ || !rowsKnown_ || cards_ <= started_) {
            return;
        }
        decodes_.append(startFirstDecodes(*loader_, rows_, started_, cards_));
        started_ = std::min<qsizetype>(cards_, rows_.size());
    }

    QMutex mutex_;
    std::shared_ptr<ThumbnailLoader> loader_;
    QList<SavedScreenshotItem> rows_;
    bool rowsKnown_ = false;
    bool closed_ = false;
    qsizetype cards_ = 0;
    qsizetype started_ = 0;
    QList<std::pair<QString, QFuture<QImage>>> decodes_;
};

QString savedScreenshotSourceTitle(SavedScreenshotSource source) {
    switch (source) {
        case SavedScreenshotSource::user:
            return QStringLiteral("我的");
        case SavedScreenshotSource::agents:
            return QStringLiteral("Agents");
    }
    return {};
}

int gridNavigationTarget(int current, int count, int columns, GridNavigationDirection direction) {
    const int c = current;
    const int last = count - 1;
    const int k = columns >= 2 ? columns : 1;
    switch (direction) {
        case GridNavigationDirection::up:
            return c - k >= 0 ? c - k : c;
        case GridNavigationDirection::down:
            if (c + k < count) {
                return c + k;
            }
            return c / k < last / k ? last : c;
        case GridNavigationDirection::left:
            return std::max(c - 1, 0);
        case GridNavigationDirection::right:
            return std::min(c + 1, last);
    }
    return c;
}

std::optional<QByteArray> pngDataForCopy(const QByteArray& path) {
    const std::unique_ptr<QFile> file = regularfile::open(path);
    if (!file) {
        return std::nullopt;
    }
    imageheader::BlockReader read(file->handle());
    if (const auto end = imageheader::pngEnd(std::ref(read))) {
        const auto size = imageheader::readPixelSize(std::ref(read));
        if (!size || !imagelimits::withinPixelLimit(
                         QSize(static_cast<int>(size->width), static_cast<int>(size->height)))) {
            return std::nullopt;
        }
        // The image's own bytes: whatever follows its end chunk is not read.
        if (*end > static_cast<std::uint64_t>(kMaxCopyBytes)) {
            return std::nullopt;
        }
        QByteArray bytes(static_cast<qsizetype>(*end), Qt::Uninitialized);
        if (read(0, reinterpret_cast<unsigned char*>(bytes.data()),
                 static_cast<std::size_t>(bytes.size())) != bytes.size()) {
            return std::nullopt;
        }
        return bytes;
    }
    // A JPEG, or a file whose name does not say what it holds: the
    // clipboard is promised PNG, so the picture is encoded again.
    if (!file->seek(0)) {
        return std::nullopt;
    }
    QImageReader reader(file.get());
    reader.setAutoTransform(true);
    if (!imagelimits::withinPixelLimit(reader.size())) {
        return std::nullopt;
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    auto payload = ImageExportCodec::encodeImage(image, 2, SaveImageFormat::png);
    if (!payload) {
        return std::nullopt;
    }
    return std::move(payload->data);
}

SavedScreenshotStore::SavedScreenshotStore(CapturePreferences& preferences,
                                           SavedScreenshotStoreServices services, QObject* parent)
    : QObject(parent), preferences_(preferences), services_(std::move(services)) {
    Q_ASSERT(services_.scheduler != nullptr);
    if (!services_.thumbnailLoader) {
        services_.thumbnailLoader = std::make_shared<ThumbnailLoader>();
    }
    for (auto& cache : pixelSizeCaches_) {
        cache = std::make_shared<PixelSizeCache>();
    }
}

SavedScreenshotStore::~SavedScreenshotStore() {
    cancelDebounce();
    if (bannerToken_) {
        services_.scheduler->cancel(*bannerToken_);
    }
}

void SavedScreenshotStore::setSource(SavedScreenshotSource source) {
    if (source == source_) {
        return;
    }
    source_ = source;
    ++observationEpoch_;
    closeFirstDecodes();
    items_.clear();
    const bool hadSelection = selectedID_.has_value();
    selectedID_.reset();
    inFlightThumbnails_.clear();
    failedThumbnails_.clear();
    clearThumbnails();
    Q_EMIT sourceChanged();
    Q_EMIT itemsChanged();
    if (hadSelection) {
        Q_EMIT selectedIDChanged();
    }
    refresh();
}

void SavedScreenshotStore::setSelectedID(const std::optional<QString>& id) {
    if (id == selectedID_) {
        return;
    }
    selectedID_ = id;
    Q_EMIT selectedIDChanged();
}

QString SavedScreenshotStore::currentDirectoryPath() const {
    return QDir::cleanPath(source_ == SavedScreenshotSource::agents
                               ? preferences_.resolvedAgentSaveDirectory()
                               : preferences_.resolvedSaveDirectory());
}

QString SavedScreenshotStore::displayCurrentDirectoryPath() const {
    const QString path = currentDirectoryPath();
    const QString home = QDir::cleanPath(places::homeDirectory());
    if (home.isEmpty() || home == QLatin1String("/")) {
        return path;
    }
    if (path == home) {
        return QStringLiteral("~");
    }
    if (path.startsWith(home + u'/')) {
        return u'~' + path.mid(home.size());
    }
    return path;
}

std::optional<int> SavedScreenshotStore::selectedIndex() const {
    if (items_.isEmpty()) {
        return std::nullopt;
    }
    if (selectedID_) {
        for (qsizetype i = 0; i < items_.size(); ++i) {
            if (items_[i].id == *selectedID_) {
                return static_cast<int>(i);
            }
        }
    }
    return 0;
}

std::optional<SavedScreenshotItem> SavedScreenshotStore::selectedItem() const {
    const auto index = selectedIndex();
    if (!index) {
        return std::nullopt;
    }
    return items_[*index];
}

void SavedScreenshotStore::refresh() {
    const bool opening = !observing_;
    observing_ = true;
    const QString folder = currentDirectoryPath();
    if (!watcher_ || !watchedDirectoryPath_ || *watchedDirectoryPath_ != folder) {
        startDirectoryWatcher();
    }
    if (opening) {
        // A gallery opened again first shows the cards it showed last: their
        // thumbnails kept compressed become images while the folder is listed
        // and the drawer grows, not once the grid is drawn.
        const qsizetype cards = std::min<qsizetype>(firstScreenCards_, items_.size());
        for (qsizetype row = 0; row < cards; ++row) {
            ensureKeptThumbnail(items_[row]);
        }
    }
    requestScan();
}

void SavedScreenshotStore::requestScan() {
    // A gallery that shows items keeps them while it lists again.
    setIsLoading(items_.isEmpty());
    if (scanRunning_) {
        scanPending_ = true;
        return;
    }
    startScan();
}

void SavedScreenshotStore::startScan() {
    scanRunning_ = true;
    scanPending_ = false;
    const quint64 epoch = observationEpoch_;
    const QString folder = currentDirectoryPath();
    // The listing owns what it uses, so it may outlive the store.
    std::shared_ptr<PixelSizeCache> cache = pixelSizeCaches_[static_cast<int>(source_)];
    WorkPool* pool = services_.pool ? services_.pool : &pools::io();
    // A gallery that opens shows no thumbnail yet: the decodes of its first
    // cards start from the listing's thread as soon as it knows the newest
    // files, rather than once the list has been applied, laid out and drawn.
    // A listing of a gallery already showing thumbnails starts none.
    closeFirstDecodes();
    if (thumbnails_.isEmpty() && inFlightThumbnails_.isEmpty()) {
        firstDecodes_ =
            std::make_shared<FirstDecodes>(services_.thumbnailLoader, firstScreenCards_);
    }
    QFuture<SavedScreenshotScanner::Listing> listing = pool->run([folder, cache,
                                                                  decodes = firstDecodes_] {
        SavedScreenshotScanner::NewestRows newest;
        if (decodes) {
            newest.count = kFirstSizedRows;
            newest.take = [&](const QList<SavedScreenshotItem>& rows) { decodes->offerRows(rows); };
        }
        return SavedScreenshotScanner::listFirstRows(folder, QString::fromLatin1(kFilePrefix),
                                                     cache.get(), kFirstSizedRows, newest);
    });
    // The list is shown as soon as its first rows have their sizes; the sizes
    // of the others follow.
    futures::onFinished(
        this, listing,
        [this, epoch, cache, pool, decodes = firstDecodes_](SavedScreenshotScanner::Listing first) {
            QList<std::pair<QString, QFuture<QImage>>> started;
            if (decodes) {
                started = decodes->take();
                if (decodes == firstDecodes_) {
                    firstDecodes_.reset();
                }
            }
            if (epoch != observationEpoch_) {
                finishScan();
                return;
            }
            applyScan(first.items);
            if (decodes) {
                // The grid may have learnt its size only meanwhile: the loads
                // not started yet start now (those started are shared).
                started.append(
                    startFirstDecodes(*services_.thumbnailLoader, items_, 0, firstScreenCards_));
            }
            // Decodes that finished while the list was made are taken now, so
            // that the grid's first frame shows them rather than placeholders
            // followed by a frame once each result comes through the event loop.
            bool taken = false;
            for (auto& [id, image] : started) {
                if (thumbnails_.contains(id) || inFlightThumbnails_.contains(id)) {
                    continue;
                }
                if (image.isFinished()) {
                    taken = takeThumbnail(id, image) || taken;
                } else {
                    trackThumbnail(id, std::move(image));
                }
            }
            if (taken) {
                Q_EMIT thumbnailsChanged();
            }
            if (first.unsized.isEmpty()) {
                finishScan();
                return;
            }
            QFuture<QList<SavedScreenshotItem>> rest =
                pool->run([first = std::move(first), cache]() mutable {
                    SavedScreenshotScanner::readRemainingSizes(first, cache.get());
                    return first.items;
                });
            futures::onFinished(this, rest, [this, epoch](QList<SavedScreenshotItem> items) {
                if (epoch == observationEpoch_) {
                    applyScan(std::move(items));
                }
                finishScan();
            });
        });
}

void SavedScreenshotStore::finishScan() {
    scanRunning_ = false;
    if (scanPending_) {
        startScan();
    }
}

void SavedScreenshotStore::applyScan(QList<SavedScreenshotItem> items) {
    // A thumbnail stays only while its file is listed unchanged.
    QHash<QString, const SavedScreenshotItem*> listed;
    listed.reserve(items.size());
    for (const SavedScreenshotItem& item : std::as_const(items)) {
        listed.insert(item.id, &item);
    }
    QHash<QString, const SavedScreenshotItem*> previous;
    for (const SavedScreenshotItem& item : std::as_const(items_)) {
        previous.insert(item.id, &item);
    }
    auto keepsThumbnail = [&](const QString& id) {
        const SavedScreenshotItem* now = listed.value(id);
        const SavedScreenshotItem* before = previous.value(id);
        return now != nullptr && (before == nullptr || (before->modifiedAt == now->modifiedAt &&
                                                        before->fileSize == now->fileSize));
    };
    bool thumbnailsPruned = false;
    for (auto it = thumbnails_.begin(); it != thumbnails_.end();) {
        if (keepsThumbnail(it.key())) {
            ++it;
        } else {
            it = thumbnails_.erase(it);
            thumbnailsPruned = true;
        }
    }
    thumbnailOrder_.removeIf([&](const QString& id) { return !thumbnails_.contains(id); });

    std::optional<QString> selection = selectedID_;
    if (!selection || !listed.contains(*selection)) {
        selection = items.isEmpty() ? std::nullopt : std::optional<QString>(items.constFirst().id);
    }
    items_ = std::move(items);
    setIsLoading(false);
    Q_EMIT itemsChanged();
    if (thumbnailsPruned) {
        Q_EMIT thumbnailsChanged();
    }
    setSelectedID(selection);
}

void SavedScreenshotStore::setIsLoading(bool loading) {
    if (loading == isLoading_) {
        return;
    }
    isLoading_ = loading;
    Q_EMIT isLoadingChanged();
}

void SavedScreenshotStore::startDirectoryWatcher() {
    stopDirectoryWatcher();
    if (!services_.makeWatcher) {
        return;
    }
    std::unique_ptr<FolderWatcher> watcher = services_.makeWatcher();
    const QString folder = currentDirectoryPath();
    if (!watcher || !watcher->watch(folder)) {
        return;  // the next refresh() tries again
    }
    connect(watcher.get(), &FolderWatcher::changed, this, &SavedScreenshotStore::onWatcherChanged);
    watcher_ = std::move(watcher);
    watchedDirectoryPath_ = folder;
}

void SavedScreenshotStore::stopDirectoryWatcher() {
    cancelDebounce();
    watcher_.reset();
    watchedDirectoryPath_.reset();
}

void SavedScreenshotStore::onWatcherChanged() {
    // A burst of changes (a save, a batch of files copied in) becomes one
    // listing a moment after it began.
    if (debounceToken_) {
        return;
    }
    QPointer<SavedScreenshotStore> self(this);
    debounceToken_ = services_.scheduler->callAfter(kWatcherDebounce, [self] {
        if (self) {
            self->debounceToken_.reset();
            self->refresh();
        }
    });
}

void SavedScreenshotStore::cancelDebounce() {
    if (debounceToken_) {
        services_.scheduler->cancel(*debounceToken_);
        debounceToken_.reset();
    }
}

void SavedScreenshotStore::stopObserving() {
    observing_ = false;
    closeFirstDecodes();
    stopDirectoryWatcher();
    ++observationEpoch_;
    scanPending_ = false;
    inFlightThumbnails_.clear();
    clearThumbnails();
}

void SavedScreenshotStore::clearThumbnails() {
    thumbnailOrder_.clear();
    if (!thumbnails_.isEmpty()) {
        thumbnails_.clear();
        Q_EMIT thumbnailsChanged();
    }
}

void SavedScreenshotStore::handleExternalCapture(const QString& path) {
    const QString folder = QDir::cleanPath(QFileInfo(path).absolutePath());
    if (folder == currentDirectoryPath()) {
        refresh();
    }
}

void SavedScreenshotStore::navigate(GridNavigationDirection direction) {
    if (items_.isEmpty()) {
        return;
    }
    const auto current = selectedIndex();
    if (!current) {
        setSelectedID(items_.first().id);
        return;
    }
    const int target = gridNavigationTarget(*current, static_cast<int>(items_.size()),
                                            gridColumnCount_, direction);
    setSelectedID(items_[target].id);
    ++keyboardNavigationNonce_;
    Q_EMIT keyboardNavigationNonceChanged();
}

void SavedScreenshotStore::copySelected(std::function<void()> onCopiedAndAutoClose) {
    const auto item = selectedItem();
    if (!item || services_.clipboard == nullptr) {
        return;
    }
    const bool autoClose = preferences_.autoCloseAfterCopy();
    // The copy counts from now: a copy asked for later, here or anywhere,
    // wins over this one when it finishes first.
    const ScreenshotClipboard::Request request = services_.clipboard->makeRequest();
    WorkPool* pool = services_.pool ? services_.pool : &pools::io();
    const QByteArray path = item->path;
    QFuture<std::optional<QByteArray>> data = pool->run([path] { return pngDataForCopy(path); });
    futures::onFinished(
        this, data,
        [this, request, autoClose,
         callback = std::move(onCopiedAndAutoClose)](const std::optional<QByteArray>& png) {
            if (!png) {
                showBanner(QStringLiteral("无法读取截图文件"), StatusBannerKind::error);
                return;
            }
            switch (services_.clipboard->write(*png, request)) {
                case ScreenshotClipboard::Outcome::written:
                    if (autoClose) {
                        if (callback) {
                            callback();
                        }
                    } else {
                        showBanner(QStringLiteral("已复制到剪贴板"), StatusBannerKind::success);
                    }
                    break;
                case ScreenshotClipboard::Outcome::stale:
                    showBanner(QStringLiteral("剪贴板已更新，本次复制未覆盖。"),
                               StatusBannerKind::info);
                    break;
                case ScreenshotClipboard::Outcome::failed:
                    showBanner(QStringLiteral("无法写入剪贴板"), StatusBannerKind::error);
                    break;
            }
        });
}

void SavedScreenshotStore::revealSelectedInFileManager() {
    const auto item = selectedItem();
    if (item && services_.revealInFileManager) {
        services_.revealInFileManager(item->path);
    }
}

void SavedScreenshotStore::trashSelected() {
    const auto item = selectedItem();
    const auto index = selectedIndex();
    if (!item || !index) {
        return;
    }
    const bool moved = services_.moveToTrash && services_.moveToTrash(item->path);
    if (!moved) {
        showBanner(QStringLiteral("移到回收站失败"), StatusBannerKind::error);
        return;
    }
    items_.removeAt(*index);
    if (thumbnails_.remove(item->id) > 0) {
        thumbnailOrder_.removeAll(item->id);
        Q_EMIT thumbnailsChanged();
    }
    Q_EMIT itemsChanged();
    if (items_.isEmpty()) {
        setSelectedID(std::nullopt);
    } else {
        const int next = std::min(*index, static_cast<int>(items_.size()) - 1);
        setSelectedID(items_[next].id);
    }
    showBanner(QStringLiteral("已移到回收站"), StatusBannerKind::success);
}

void SavedScreenshotStore::openDirectoryInFileManager() {
    const QString folder = currentDirectoryPath();
    QDir().mkpath(folder);  // a failure still opens what exists
    if (services_.openFolder) {
        services_.openFolder(folder);
    }
}

void SavedScreenshotStore::ensureKeptThumbnail(const SavedScreenshotItem& item) {
    if (services_.thumbnailLoader->holds(item.path, versionOf(item), kThumbnailPixelSize)) {
        ensureThumbnail(item);
    }
}

void SavedScreenshotStore::ensureThumbnail(const SavedScreenshotItem& item) {
    // A closed gallery shows no cards, whatever draws them while the bar fades
    // out: their pictures would only be held until the next opening.
    if (!observing_ || thumbnails_.contains(item.id) || inFlightThumbnails_.contains(item.id)) {
        return;
    }
    if (const auto failed = failedThumbnails_.constFind(item.id);
        failed != failedThumbnails_.cend() && *failed == versionOf(item)) {
        return;  // the same file failed already: every redraw would decode it again
    }
    trackThumbnail(
        item.id, services_.thumbnailLoader->load(item.path, versionOf(item), kThumbnailPixelSize));
}

void SavedScreenshotStore::trackThumbnail(const QString& id, QFuture<QImage> image) {
    inFlightThumbnails_.insert(id);
    futures::whenFinished(this, image, [this, id, epoch = observationEpoch_](QFuture<QImage> done) {
        if (epoch != observationEpoch_) {
            // Asked for by a gallery since closed (or showing another
            // folder): its picture would only be held until the next opening.
            return;
        }
        inFlightThumbnails_.remove(id);
        if (takeThumbnail(id, done)) {
            Q_EMIT thumbnailsChanged();
        }
    });
}

bool SavedScreenshotStore::takeThumbnail(const QString& id, const QFuture<QImage>& done) {
    if (done.isCanceled() || done.resultCount() == 0) {
        // Dropped unstarted by a busy loader: the cards are drawn again
        // and those still in view ask again.
        return true;
    }
    const QImage thumbnail = done.result();
    // A file that left the listing meanwhile (another folder shown, or
    // the file gone) gets no thumbnail.
    const auto item = std::find_if(items_.cbegin(), items_.cend(),
                                   [&](const SavedScreenshotItem& i) { return i.id == id; });
    if (item == items_.cend()) {
        return false;
    }
    if (thumbnail.isNull()) {
        // A damaged file: its card keeps the placeholder until the file
        // changes or the gallery opens again.
        failedThumbnails_.insert(id, versionOf(*item));
        return false;
    }
    thumbnails_.insert(id, thumbnail);
    thumbnailOrder_.removeAll(id);
    thumbnailOrder_.append(id);
    while (thumbnailOrder_.size() > kThumbnailCacheLimit) {
        thumbnails_.remove(thumbnailOrder_.takeFirst());
    }
    return true;
}

void SavedScreenshotStore::setFirstScreenCards(int count) {
    // A gallery that folds away after closing shows fewer cards on the way.
    if (observing_) {
        firstScreenCards_ = std::max(count, 0);
        if (firstDecodes_) {
            firstDecodes_->offerCards(firstScreenCards_);
        }
    }
}

void SavedScreenshotStore::closeFirstDecodes() {
    if (firstDecodes_) {
        firstDecodes_->take();  // a listing that ends later finds them taken
        firstDecodes_.reset();
    }
}

void SavedScreenshotStore::showBanner(const QString& text, StatusBannerKind kind) {
    if (bannerToken_) {
        services_.scheduler->cancel(*bannerToken_);
    }
    statusBanner_ = StatusBannerMessage{text, kind};
    Q_EMIT statusBannerChanged();
    QPointer<SavedScreenshotStore> self(this);
    bannerToken_ = services_.scheduler->callAfter(kBannerDuration, [self] {
        if (self) {
            self->bannerToken_.reset();
            self->statusBanner_.reset();
            Q_EMIT self->statusBannerChanged();
        }
    });
}

}  // namespace klipta
