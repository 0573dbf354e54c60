#pragma once

#include <memory>
#include <vector>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "core/BackgroundImageStorage.h"
#include "core/CapturePreferences.h"
#include "core/UserDefaults.h"
#include "platform/FakeFolderWatcher.h"
#include "preview/ScreenshotClipboard.h"
#include "quickbar/SavedScreenshotStore.h"
#include "support/FakeScheduler.h"
#include "support/TempDir.h"

namespace klipta::test {

inline QByteArray encodedImage(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return bytes;
}

inline QByteArray pngBytes(int width, int height, QColor color = Qt::darkCyan) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return encodedImage(image, "png");
}

inline QByteArray jpegBytes(int width, int height, QColor color = Qt::darkRed) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return encodedImage(image, "jpeg");
}

// Settings in memory whose save folder is a fresh temporary folder.
struct TestPreferences {
    QTemporaryDir root;
    MemoryUserDefaults defaults;
    std::unique_ptr<CapturePreferences> preferences;

    TestPreferences() {
        preferences = std::make_unique<CapturePreferences>(
            defaults, std::make_shared<BackgroundImageStorage>(root.path() + "/Backgrounds"));
        preferences->setSaveDirectoryPath(saveFolder());
    }
    QString saveFolder() const { return root.path() + "/Klipta"; }
    QString agentsFolder() const { return saveFolder() + "/agents"; }
};

// A clipboard in memory whose change count another program may raise.
struct FakePasteboard {
    qint64 changeCount = 0;
    bool accept = true;
    std::vector<QByteArray> writes;

    std::unique_ptr<ScreenshotClipboard> make() {
        return std::make_unique<ScreenshotClipboard>([this] { return changeCount; },
                                                     [this](const QByteArray& png) {
                                                         writes.push_back(png);
                                                         ++changeCount;
                                                         return accept;
                                                     });
    }
};

// The store over fakes: a fake clock, fake watchers, a clipboard in memory
// and recorded desktop requests.
struct StoreHarness {
    TestPreferences settings;
    FakeScheduler scheduler;
    // Timers that really run, for the tests that watch a real folder.
    QtScheduler realClock;
    FakePasteboard pasteboard;
    std::unique_ptr<ScreenshotClipboard> clipboard = pasteboard.make();
    std::vector<QPointer<FakeFolderWatcher>> watchers;
    QStringList revealed;
    QStringList opened;
    QStringList trashed;
    bool trashAccepts = true;
    std::unique_ptr<SavedScreenshotStore> store;

    struct Options {
        std::shared_ptr<ThumbnailLoader> loader;
        QThreadPool* pool = nullptr;
        // inotify and real timers instead of the fakes.
        bool realWatcher = false;
    };
    static Options withLoader(std::shared_ptr<ThumbnailLoader> loader) {
        Options options;
        options.loader = std::move(loader);
        return options;
    }
    static Options withPool(QThreadPool* pool) {
        Options options;
        options.pool = pool;
        return options;
    }
    static Options withRealWatcher() {
        Options options;
        options.realWatcher = true;
        return options;
    }

    StoreHarness() : StoreHarness(Options()) {}
    explicit StoreHarness(Options options) {
        SavedScreenshotStoreServices services;
        services.scheduler = &scheduler;
        services.makeWatcher = [this]() -> std::unique_ptr<FolderWatcher> {
            auto watcher = std::make_unique<FakeFolderWatcher>();
            watchers.emplace_back(watcher.get());
            return watcher;
        };
        if (options.realWatcher) {
            services.scheduler = &realClock;
            services.makeWatcher = [] { return std::make_unique<InotifyFolderWatcher>(); };
        }
        services.clipboard = clipboard.get();
        services.revealInFileManager = [this](const QString& path) { revealed << path; };
        services.openFolder = [this](const QString& folder) { opened << folder; };
        services.moveToTrash = [this](const QString& path) {
            if (!trashAccepts) {
                return false;
            }
            trashed << path;
            return QFile::remove(path);
        };
        services.thumbnailLoader = std::move(options.loader);
        services.pool = options.pool;
        store = std::make_unique<SavedScreenshotStore>(*settings.preferences, services);
    }

    QString saveFolder() const { return settings.saveFolder(); }
    CapturePreferences& preferences() { return *settings.preferences; }

    FakeFolderWatcher* currentWatcher() const {
        return watchers.empty() ? nullptr : watchers.back().data();
    }

    // Runs the event loop until no listing runs any more.
    bool settle() {
        return QTest::qWaitFor([&] { return !store->isScanning(); }, 10000);
    }
    // Lists the folder and waits for the result.
    void refreshAndSettle() {
        store->refresh();
        ASSERT_TRUE(settle());
    }

    QStringList listedNames() const {
        QStringList names;
        for (const SavedScreenshotItem& item : store->items()) {
            names << item.fileName;
        }
        return names;
    }
    QString selectedName() const {
        const auto item = store->selectedItem();
        return item ? item->fileName : QString();
    }
};

}  // namespace klipta::test
