#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include "core/Scheduler.h"
#include "platform/FolderWatcher.h"
#include "quickbar/SavedScreenshotItem.h"
#include "quickbar/SavedScreenshotScanner.h"
#include "quickbar/ThumbnailLoader.h"
#include "ui/StatusBannerMessage.h"

namespace klipta {

class CapturePreferences;
class ScreenshotClipboard;
class WorkPool;

// Which folder the gallery shows. The raw values are the switcher's titles.
enum class SavedScreenshotSource { user, agents };
QString savedScreenshotSourceTitle(SavedScreenshotSource source);

enum class GridNavigationDirection { up, down, left, right };

// The position an arrow key moves to from `current` in a grid of `count`
// items laid out in `columns` columns (fewer than 2 count as 1). Nothing
// wraps; down into a shorter last row with no item below lands on the last.
int gridNavigationTarget(int current, int count, int columns, GridNavigationDirection direction);

// What the store is built from: the application passes the real desktop,
// tests pass fakes.
struct SavedScreenshotStoreServices {
    Scheduler* scheduler = nullptr;
    // A new watcher for the folder shown; without one the gallery does not
    // follow its folder.
    std::function<std::unique_ptr<FolderWatcher>()> makeWatcher;
    // The application's one clipboard writer, shared with the preview.
    ScreenshotClipboard* clipboard = nullptr;
    // Files are named by the file system's bytes (SavedScreenshotItem::path).
    std::function<void(const QByteArray& path)> revealInFileManager;
    std::function<void(const QString& folder)> openFolder;
    // Moves a file to the desktop's trash; false when that was refused.
    std::function<bool(const QByteArray& path)> moveToTrash;
    // Null: the store decodes on a loader of its own.
    std::shared_ptr<ThumbnailLoader> thumbnailLoader;
    // Where folder listings and copies run; null: the shared I/O pool.
    WorkPool* pool = nullptr;
};

// The gallery's model: the folder shown, its listing (newest first), the
// selection, thumbnails, and the actions on the selected screenshot. While
// the gallery is open it follows its folder and lists it again after every
// burst of changes; at most one listing runs at a time, and a listing of a
// folder no longer shown is dropped. Main thread only.
class SavedScreenshotStore : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kFilePrefix = "Klipta-";
    static constexpr int kThumbnailPixelSize = 520;
    static constexpr int kThumbnailCacheLimit = 80;
    static constexpr std::chrono::milliseconds kBannerDuration{1600};
    static constexpr std::chrono::milliseconds kWatcherDebounce{100};
    // The rows of a listing whose pixel sizes are read before it is shown:
    // more than a screen of cards. The others' sizes follow in a second list.
    static constexpr qsizetype kFirstSizedRows = 64;

    SavedScreenshotStore(CapturePreferences& preferences, SavedScreenshotStoreServices services,
                         QObject* parent = nullptr);
    ~SavedScreenshotStore() override;

    SavedScreenshotSource source() const { return source_; }
    // Another source empties the listing, selection and thumbnails and lists
    // the new folder; the same source does nothing.
    void setSource(SavedScreenshotSource source);

    const QList<SavedScreenshotItem>& items() const { return items_; }
    const std::optional<QString>& selectedID() const { return selectedID_; }
    void setSelectedID(const std::optional<QString>& id);
    int keyboardNavigationNonce() const { return keyboardNavigationNonce_; }
    bool isLoading() const { return isLoading_; }
    const QHash<QString, QImage>& thumbnails() const { return thumbnails_; }
    const std::optional<StatusBannerMessage>& statusBanner() const { return statusBanner_; }
    int gridColumnCount() const { return gridColumnCount_; }
    void setGridColumnCount(int count) { gridColumnCount_ = count; }

    // The folder shown, computed afresh from the settings at each call.
    QString currentDirectoryPath() const;
    // The same with the home folder written as "~".
    QString displayCurrentDirectoryPath() const;
    // The selected item, else the first; none only without items.
    std::optional<SavedScreenshotItem> selectedItem() const;
    std::optional<int> selectedIndex() const;
    // The folder the watcher follows; none without a watcher.
    const std::optional<QString>& watchedDirectoryPath() const { return watchedDirectoryPath_; }
    bool isScanning() const { return scanRunning_; }

    // Lists the folder shown again, and makes sure a watcher follows it.
    void refresh();
    void startDirectoryWatcher();
    void stopDirectoryWatcher();
    // The gallery closed: no watcher, no listing to apply, no thumbnails.
    // The listing and the selection stay for the next opening.
    void stopObserving();
    // An agent wrote `path`: lists again when that is the folder shown.
    void handleExternalCapture(const QString& path);

    void navigate(GridNavigationDirection direction);
    // Copies the selected screenshot as PNG. `onCopiedAndAutoClose` is called
    // after a successful copy when closing after a copy was on as the copy
    // began; otherwise a banner tells the outcome.
    void copySelected(std::function<void()> onCopiedAndAutoClose);
    void revealSelectedInFileManager();
    void trashSelected();
    // Creates the folder shown when it is missing, then opens it.
    void openDirectoryInFileManager();
    // Starts loading the item's thumbnail unless it is stored or loading, or
    // the gallery is closed (no refresh() since stopObserving()).
    void ensureThumbnail(const SavedScreenshotItem& item);
    // The same, only when the thumbnail is at hand without reading the file
    // (the loader kept it compressed): cards that may be in view only for a
    // moment, while the grid grows, show what costs no read.
    void ensureKeptThumbnail(const SavedScreenshotItem& item);
    void showBanner(const QString& text, StatusBannerKind kind);
    // How many of the newest cards the grid of the open gallery shows at its
    // size: an opening gallery starts their decodes as soon as its listing is
    // known, before the grid is laid out and drawn. None until a grid tells;
    // a closed gallery's grid is not heard.
    void setFirstScreenCards(int count);
    int firstScreenCards() const { return firstScreenCards_; }

Q_SIGNALS:
    void sourceChanged();
    void itemsChanged();
    void selectedIDChanged();
    void keyboardNavigationNonceChanged();
    void isLoadingChanged();
    void thumbnailsChanged();
    void statusBannerChanged();

private:
    void requestScan();
    void startScan();
    void finishScan();
    void applyScan(QList<SavedScreenshotItem> items);
    // Takes the result of a load of the item's thumbnail once it ends.
    void trackThumbnail(const QString& id, QFuture<QImage> image);
    // Takes a finished load's thumbnail; true when the cards are to be drawn
    // again (a thumbnail added, or a load dropped that they ask for again).
    bool takeThumbnail(const QString& id, const QFuture<QImage>& done);
    void setIsLoading(bool loading);
    void onWatcherChanged();
    void cancelDebounce();
    void clearThumbnails();
    PixelSizeCache& pixelSizeCache(SavedScreenshotSource source);

    CapturePreferences& preferences_;
    SavedScreenshotStoreServices services_;

    SavedScreenshotSource source_ = SavedScreenshotSource::user;
    QList<SavedScreenshotItem> items_;
    std::optional<QString> selectedID_;
    int keyboardNavigationNonce_ = 0;
    bool isLoading_ = false;
    QHash<QString, QImage> thumbnails_;
    std::optional<StatusBannerMessage> statusBanner_;
    int gridColumnCount_ = 4;

    std::unique_ptr<FolderWatcher> watcher_;
    std::optional<QString> watchedDirectoryPath_;
    std::optional<Scheduler::Token> debounceToken_;
    std::optional<Scheduler::Token> bannerToken_;

    // One listing runs at a time; a request meanwhile runs one more after it.
    bool scanRunning_ = false;
    bool scanPending_ = false;
    // From refresh() to stopObserving(): the gallery is open.
    bool observing_ = false;
    // Raised when the folder shown changes or observation ends: a listing
    // started before is not applied.
    quint64 observationEpoch_ = 0;
    std::array<std::shared_ptr<PixelSizeCache>, 2> pixelSizeCaches_;
    int firstScreenCards_ = 0;
    // The first cards' decodes of the listing of an opening gallery, while it
    // runs; shared with the listing's thread.
    class FirstDecodes;
    std::shared_ptr<FirstDecodes> firstDecodes_;
    void closeFirstDecodes();

    QSet<QString> inFlightThumbnails_;
    // Files whose thumbnail could not be made, by id, at the version tried.
    QHash<QString, ThumbnailLoader::FileVersion> failedThumbnails_;
    QList<QString> thumbnailOrder_;
};

// The PNG bytes a copy of `path` (the file system's bytes) puts on the
// clipboard: the file itself when it is a PNG (by its signature, whatever its
// name), up to its end chunk, else the picture decoded and encoded as PNG.
// None when the file cannot be read or decoded, or its picture has more
// pixels than any reader of the app takes.
std::optional<QByteArray> pngDataForCopy(const QByteArray& path);

}  // namespace klipta
