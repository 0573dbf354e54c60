#pragma once

#include <atomic>
#include <memory>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPointer>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include "core/BackgroundImageStorage.h"
#include "core/CapturePreferences.h"
#include "core/SettingsStore.h"
#include "imageio/ScreenshotClipboard.h"
#include "platform/FakeFolderWatcher.h"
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

// A PNG of one colour, made row by row so that a picture of tens of millions
// of pixels costs a few hundred kB and never a full image: 8 bits per
// sample, colour type 0 (grey), 2 (RGB) or 6 (RGBA) with `pixel` holding
// one pixel's samples.
inline QByteArray solidPng(quint32 width, quint32 height, int colourType, const QByteArray& pixel) {
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    auto chunk = [&png](const char* type, const QByteArray& body) {
        const quint32 length = qToBigEndian(static_cast<quint32>(body.size()));
        png.append(reinterpret_cast<const char*>(&length), 4);
        const QByteArray typed = QByteArray(type, 4) + body;
        png.append(typed);
        const quint32 crc = qToBigEndian(static_cast<quint32>(
            crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), typed.size())));
        png.append(reinterpret_cast<const char*>(&crc), 4);
    };
    QByteArray header(13, '\0');
    qToBigEndian(width, header.data());
    qToBigEndian(height, header.data() + 4);
    header[8] = 8;
    header[9] = static_cast<char>(colourType);
    chunk("IHDR", header);

    QByteArray row(1, '\0');  // filter: none
    for (quint32 x = 0; x < width; ++x) {
        row += pixel;
    }
    z_stream stream{};
    deflateInit(&stream, Z_BEST_SPEED);
    QByteArray data;
    QByteArray out(1 << 16, Qt::Uninitialized);
    for (quint32 y = 0; y <= height; ++y) {
        const bool last = y == height;
        stream.next_in = reinterpret_cast<Bytef*>(last ? nullptr : row.data());
        stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            data.append(out.constData(), out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    for (qsizetype at = 0; at < data.size(); at += 1 << 16) {
        chunk("IDAT", data.mid(at, 1 << 16));
    }
    chunk("IEND", {});
    return png;
}

// A loader of real thumbnails that counts its decodes of files (a thumbnail
// it kept compressed is not one).
inline std::shared_ptr<ThumbnailLoader> countingLoader(std::atomic<int>& decodes) {
    return std::make_shared<ThumbnailLoader>(2, [&decodes](const QByteArray& path, int size) {
        ++decodes;
        return SavedScreenshotScanner::loadDownsampledImage(path, size);
    });
}

// Settings in memory whose save folder is a fresh temporary folder.
struct TestPreferences {
    QTemporaryDir root;
    MemorySettingsStore defaults;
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

// The real clock, also telling whether a call is still to run: a test that
// watches a real folder waits for the store's debounced listings to be done
// rather than for a guessed time.
class TrackedQtScheduler final : public Scheduler {
public:
    Token callAfter(std::chrono::milliseconds delay, std::function<void()> fn) override {
        auto token = std::make_shared<Token>();
        *token = clock_.callAfter(delay, [this, token, fn = std::move(fn)] {
            pending_.remove(*token);
            fn();
        });
        pending_.insert(*token);
        return *token;
    }
    void cancel(Token token) override {
        pending_.remove(token);
        clock_.cancel(token);
    }
    bool isIdle() const { return pending_.isEmpty(); }

private:
    QtScheduler clock_;
    QSet<Token> pending_;
};

// The store over fakes: a fake clock, fake watchers, a clipboard in memory
// and recorded desktop requests.
struct StoreHarness {
    TestPreferences settings;
    FakeScheduler scheduler;
    // Timers that really run, for the tests that watch a real folder.
    TrackedQtScheduler realClock;
    FakePasteboard pasteboard;
    std::unique_ptr<ScreenshotClipboard> clipboard = pasteboard.make();
    std::vector<QPointer<FakeFolderWatcher>> watchers;
    QList<QByteArray> revealed;
    QStringList opened;
    QList<QByteArray> trashed;
    bool trashAccepts = true;
    std::unique_ptr<SavedScreenshotStore> store;

    struct Options {
        std::shared_ptr<ThumbnailLoader> loader;
        WorkPool* pool = nullptr;
        // inotify and real timers instead of the fakes.
        bool realWatcher = false;
    };
    static Options withLoader(std::shared_ptr<ThumbnailLoader> loader) {
        Options options;
        options.loader = std::move(loader);
        return options;
    }
    static Options withPool(WorkPool* pool) {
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
        services.revealInFileManager = [this](const QByteArray& path) { revealed << path; };
        services.openFolder = [this](const QString& folder) { opened << folder; };
        services.moveToTrash = [this](const QByteArray& path) {
            if (!trashAccepts) {
                return false;
            }
            trashed << path;
            return ::unlink(path.constData()) == 0;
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
