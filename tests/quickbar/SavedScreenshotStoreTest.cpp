/*
 * Drives a SavedScreenshotStore through a StoreHarness that supplies the folders, clipboard,
 * trash, clock and watcher, and checks what the gallery would show. A refresh lists the folder on
 * a work pool and the result is applied through the event loop, so the tests wait with settle() or
 * qWaitFor before they look. Where an order matters, semaphores hold a pool thread or a decoder
 * until the test lets it go. Thumbnails come from a ThumbnailLoader, which some tests use directly
 * and others reach through ensureThumbnail. The last group replaces the fake watcher with the real
 * one and changes the folder on disk.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utime.h>

#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "QuickBarTestSupport.h"
#include "imageio/ImageHeader.h"
#include "platform/Concurrency.h"
#include "support/PendingContinuations.h"

namespace klipta {
namespace {

using namespace std::chrono_literals;
using test::StoreHarness;
using test::writeFile;

using test::setModified;

// `count` files "Klipta-00.png" … in `folder`, the first the newest.
void writeNumberedFiles(const QString& folder, int count, const QByteArray& contents = {}) {
    // File i is i seconds older than the first, so after a listing row i holds file i. The number
    // is padded to two digits, 7 becoming 07. By default the files are empty, which suffices where
    // no picture is decoded.
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/Klipta-%1.png").arg(i, 2, 10, QChar('0'));
        writeFile(path, contents);
        setModified(path, 1'700'000'000 - i);
    }
}

// What the fake decoders of these tests make of any file.
QImage greenThumbnail() {
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::green);
    return image;
}

// Looks at the signature alone; whether the rest decodes is checked separately by the tests that
// need it.
bool isPng(const QByteArray& bytes) {
    return imageheader::hasPngSignature(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                        static_cast<std::size_t>(bytes.size()));
}

// A pool whose one thread is held until release(), so that work queued on
// it waits in a known order.
class HeldPool {
public:
    // The task occupies the pool's one thread, as the gate starts without a permit. Whatever is
    // queued afterwards waits behind it in the order it was queued.
    HeldPool() {
        pool.start([this] { gate.acquire(); });
    }
    // The release has to come before the wait, or waitForDone() would wait for a task that nobody
    // lets go. The wait also keeps the task from using the gate after the members are destroyed.
    ~HeldPool() {
        release();
        pool.waitForDone();
    }
    // Tests call this by hand and the destructor calls it again; the flag keeps the gate to a
    // single permit.
    void release() {
        if (!released_) {
            released_ = true;
            gate.release();
        }
    }

    WorkPool pool{QStringLiteral("held"), 1};
    QSemaphore gate;

private:
    bool released_ = false;
};

TEST(SavedScreenshotStoreTest, NavigatesTheGridByRowsWithoutWrapping) {
    struct Case {
        int count;
        int columns;
        int from;
        GridNavigationDirection direction;
        int to;
    };
    using D = GridNavigationDirection;
    // Ten items in four columns form rows 0-3, 4-7 and 8-9. Down from 6 would be 10, which does
    // not exist, so it goes to the last item, 9; down from 8 stays, being in the last row already.
    // Left and right step through the row ends, 3 to 4. A column count of 0 works as one column:
    // down from 4 gives 5.
    const Case cases[] = {
        {10, 4, 5, D::down, 9},   {10, 4, 6, D::down, 9},  {10, 4, 7, D::down, 9},
        {10, 4, 8, D::down, 8},   {10, 4, 9, D::down, 9},  {10, 4, 9, D::up, 5},
        {10, 4, 2, D::up, 2},     {10, 4, 0, D::left, 0},  {10, 4, 9, D::right, 9},
        {10, 4, 3, D::right, 4},  {11, 5, 7, D::down, 10}, {11, 5, 4, D::down, 9},
        {11, 5, 10, D::down, 10}, {11, 5, 3, D::up, 3},    {10, 0, 4, D::down, 5},
        {10, 0, 4, D::up, 3},     {10, 1, 4, D::down, 5},
    };
    for (const Case& c : cases) {
        StoreHarness h;
        writeNumberedFiles(h.saveFolder(), c.count);
        h.refreshAndSettle();
        ASSERT_EQ(h.store->items().size(), c.count);
        h.store->setGridColumnCount(c.columns);
        h.store->setSelectedID(h.store->items()[c.from].id);
        // The nonce is read just before the key, because preparing the store could have changed it
        // too; only the difference of one is checked.
        const int nonce = h.store->keyboardNavigationNonce();
        h.store->navigate(c.direction);
        EXPECT_EQ(h.store->selectedIndex(), c.to)
            << c.count << " items, " << c.columns << " columns, from " << c.from;
        EXPECT_EQ(h.store->keyboardNavigationNonce(), nonce + 1) << "raised even without a move";
    }
}

TEST(SavedScreenshotStoreTest, WithoutASelectionActionsTakeTheNewestItem) {
    StoreHarness h;
    writeNumberedFiles(h.saveFolder(), 3, test::pngBytes(4, 4));
    // With an empty list the key is ignored altogether: the nonce stays 0, unlike a key that finds
    // items but cannot move.
    h.store->navigate(GridNavigationDirection::right);  // nothing listed yet
    EXPECT_EQ(h.store->keyboardNavigationNonce(), 0);
    h.refreshAndSettle();
    EXPECT_EQ(h.store->selectedID(), h.store->items()[0].id) << "a listing selects the first";

    // Clears the stored selection while the items stay. Reveal then acts on the first item, and a
    // step to the right counts from there, so it lands on item 1.
    h.store->setSelectedID(std::nullopt);
    EXPECT_EQ(h.selectedName(), "Klipta-00.png");
    h.store->revealSelectedInFileManager();
    EXPECT_EQ(h.revealed, QList<QByteArray>{QFile::encodeName(h.saveFolder() + "/Klipta-00.png")});
    h.store->navigate(GridNavigationDirection::right);
    EXPECT_EQ(h.selectedName(), "Klipta-01.png");

    h.store->setSelectedID(QStringLiteral("/no/such/file.png"));
    EXPECT_EQ(h.store->selectedIndex(), 0) << "an unknown id falls back to the first";
}

TEST(SavedScreenshotStoreTest, KeepsTheSelectionAcrossRescansWhileItsFileIsListed) {
    StoreHarness h;
    writeNumberedFiles(h.saveFolder(), 3);
    h.refreshAndSettle();
    h.store->setSelectedID(h.store->items()[1].id);

    // The new file keeps the time at which it is written, which is later than those of the
    // numbered files, so it goes on top and moves the selected file from row 1 to row 2. The
    // selection must follow the id, not the row.
    writeFile(h.saveFolder() + "/Klipta-new.png", {});
    h.refreshAndSettle();
    EXPECT_EQ(h.listedNames().first(), "Klipta-new.png");
    EXPECT_EQ(h.selectedName(), "Klipta-01.png");

    QFile::remove(h.saveFolder() + "/Klipta-01.png");
    h.refreshAndSettle();
    EXPECT_EQ(h.selectedName(), "Klipta-new.png") << "gone: the first item is selected";
}

TEST(SavedScreenshotStoreTest, TrashesTheSelectedFileAndSelectsItsNeighbour) {
    {
        SCOPED_TRACE("the last of three");
        StoreHarness h;
        writeNumberedFiles(h.saveFolder(), 3);
        h.refreshAndSettle();
        // With the last row gone there is no item after it, so the one before takes the selection.
        // In the middle case below the following item does, which then has the same row number.
        h.store->setSelectedID(h.store->items()[2].id);
        h.store->trashSelected();
        EXPECT_EQ(h.trashed,
                  QList<QByteArray>{QFile::encodeName(h.saveFolder() + "/Klipta-02.png")});
        EXPECT_EQ(h.listedNames(), (QStringList{"Klipta-00.png", "Klipta-01.png"}));
        EXPECT_EQ(h.selectedName(), "Klipta-01.png");
        ASSERT_TRUE(h.store->statusBanner());
        EXPECT_EQ(h.store->statusBanner()->text, "已移到回收站");
        EXPECT_EQ(h.store->statusBanner()->kind, StatusBannerKind::success);

        // The rescan the trash causes keeps that selection.
        h.refreshAndSettle();
        EXPECT_EQ(h.selectedName(), "Klipta-01.png");
    }
    {
        SCOPED_TRACE("a middle one");
        StoreHarness h;
        writeNumberedFiles(h.saveFolder(), 3);
        h.refreshAndSettle();
        h.store->setSelectedID(h.store->items()[1].id);
        h.store->trashSelected();
        EXPECT_EQ(h.selectedName(), "Klipta-02.png");
    }
    {
        SCOPED_TRACE("the only item");
        StoreHarness h;
        writeNumberedFiles(h.saveFolder(), 1);
        h.refreshAndSettle();
        h.store->trashSelected();
        EXPECT_TRUE(h.store->items().isEmpty());
        EXPECT_EQ(h.store->selectedID(), std::nullopt);
        h.store->trashSelected();  // nothing left: nothing happens
        EXPECT_EQ(h.trashed.size(), 1);
    }
    {
        SCOPED_TRACE("a refusal");
        StoreHarness h;
        writeNumberedFiles(h.saveFolder(), 2);
        h.refreshAndSettle();
        h.store->setSelectedID(h.store->items()[1].id);
        // When the trash refuses, the item stays listed and selected, and the banner reports an
        // error. The list may change only after the trash has accepted the file.
        h.trashAccepts = false;
        h.store->trashSelected();
        EXPECT_EQ(h.store->items().size(), 2);
        EXPECT_EQ(h.selectedName(), "Klipta-01.png");
        ASSERT_TRUE(h.store->statusBanner());
        EXPECT_EQ(h.store->statusBanner()->text, "移到回收站失败");
        EXPECT_EQ(h.store->statusBanner()->kind, StatusBannerKind::error);
    }
}

TEST(SavedScreenshotStoreTest, CopiesPngBytesAsTheyAreAndEncodesAnythingElse) {
    struct Case {
        const char* name;
        QByteArray contents;
        bool exactBytes;
    };
    // The contents decide how a file is copied. PNG bytes go to the clipboard unchanged, while a
    // JPEG is encoded as PNG first, also when its name ends in .png; passing that one on by its
    // name would put JPEG bytes where PNG is expected.
    const Case cases[] = {
        {"Klipta-a.png", test::pngBytes(30, 20), true},
        {"Klipta-b.jpg", test::jpegBytes(30, 20), false},
        {"Klipta-c.png", test::jpegBytes(30, 20), false},  // a JPEG named .png
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHarness h;
        // With closing turned off the outcome shows in a banner, which is what the wait below
        // looks for.
        h.preferences().setAutoCloseAfterCopy(false);
        writeFile(h.saveFolder() + "/" + c.name, c.contents);
        h.refreshAndSettle();
        int closed = 0;
        h.store->copySelected([&] { ++closed; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return h.store->statusBanner().has_value(); }, 10000));
        EXPECT_EQ(h.store->statusBanner()->text, "已复制到剪贴板");
        ASSERT_EQ(h.pasteboard.writes.size(), 1u);
        const QByteArray& written = h.pasteboard.writes[0];
        EXPECT_TRUE(isPng(written));
        // Compares two truths: the written bytes equal the file's exactly when the case says so.
        // For the JPEGs this also fails if the original bytes were passed through.
        EXPECT_EQ(written == c.contents, c.exactBytes);
        EXPECT_EQ(QImage::fromData(written).size(), QSize(30, 20));
        EXPECT_EQ(closed, 0) << "closing after a copy is off";
    }
}

TEST(SavedScreenshotStoreTest, ACopyClosesTheBarWhenTheSettingWasOnAsItBegan) {
    StoreHarness h;
    writeFile(h.saveFolder() + "/Klipta-a.png", test::pngBytes(8, 8));
    h.refreshAndSettle();
    // The setting is read when the copy starts. Turning it off while the file is being read does
    // not change how that copy ends.
    h.preferences().setAutoCloseAfterCopy(true);
    int closed = 0;
    h.store->copySelected([&] { ++closed; });
    h.preferences().setAutoCloseAfterCopy(false);  // too late for this copy
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed == 1; }, 10000));
    EXPECT_FALSE(h.store->statusBanner()) << "no banner when the bar closes";
}

TEST(SavedScreenshotStoreTest, ANewerCopyWinsOverALateOne) {
    {
        SCOPED_TRACE("two copies from the gallery");
        // Declared before the harness, so the pool outlives the store that queues work on it.
        HeldPool held;
        StoreHarness h(StoreHarness::withPool(&held.pool));
        writeFile(h.saveFolder() + "/Klipta-a.png", test::pngBytes(8, 8, Qt::red));
        writeFile(h.saveFolder() + "/Klipta-b.png", test::pngBytes(8, 8, Qt::blue));
        // The hold is not needed here: what matters is the pool's one thread, which takes the two
        // copies in the order they are asked for.
        held.release();
        h.refreshAndSettle();
        int closed = 0;
        h.store->setSelectedID(h.saveFolder() + "/Klipta-a.png");
        h.store->copySelected([&] { ++closed; });
        h.store->setSelectedID(h.saveFolder() + "/Klipta-b.png");
        h.store->copySelected([&] { ++closed; });
        // Waits for both outcomes: one copy closes the bar and the other leaves an information
        // banner. The clipboard must then have been written once, with the blue picture that was
        // asked for last.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return closed == 1 && h.store->statusBanner() &&
                       h.store->statusBanner()->kind == StatusBannerKind::info;
            },
            10000));
        ASSERT_EQ(h.pasteboard.writes.size(), 1u);
        EXPECT_EQ(QImage::fromData(h.pasteboard.writes[0]).pixelColor(0, 0), QColor(Qt::blue));
        EXPECT_EQ(h.store->statusBanner()->text, "剪贴板已更新，本次复制未覆盖。");
    }
    {
        SCOPED_TRACE("another program copied meanwhile");
        StoreHarness h;
        writeFile(h.saveFolder() + "/Klipta-a.png", test::pngBytes(8, 8));
        h.refreshAndSettle();
        int closed = 0;
        h.store->copySelected([&] { ++closed; });
        // Stands for another program's copy: the clipboard's count moves on between the start of
        // the copy and its end. The store then leaves the clipboard alone and says so, and the bar
        // stays open.
        ++h.pasteboard.changeCount;
        ASSERT_TRUE(QTest::qWaitFor([&] { return h.store->statusBanner().has_value(); }, 10000));
        EXPECT_EQ(h.store->statusBanner()->text, "剪贴板已更新，本次复制未覆盖。");
        EXPECT_TRUE(h.pasteboard.writes.empty());
        EXPECT_EQ(closed, 0) << "the bar stays";
    }
}

TEST(SavedScreenshotStoreTest, ReportsACopyThatCannotBeMade) {
    struct Case {
        const char* name;
        std::function<void(StoreHarness&)> spoil;
        const char* banner;
    };
    // The first two cases damage the file and the third makes the clipboard refuse. A missing file
    // and an unreadable one give the same message; in no case does the bar close, so the user can
    // see it.
    const Case cases[] = {
        {"the file is gone",
         [](StoreHarness& h) { QFile::remove(h.saveFolder() + "/Klipta-a.png"); },
         "无法读取截图文件"},
        {"the file is no picture",
         [](StoreHarness& h) { writeFile(h.saveFolder() + "/Klipta-a.png", "plain text"); },
         "无法读取截图文件"},
        {"the clipboard refuses", [](StoreHarness& h) { h.pasteboard.accept = false; },
         "无法写入剪贴板"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHarness h;
        writeFile(h.saveFolder() + "/Klipta-a.png", test::pngBytes(8, 8));
        h.refreshAndSettle();
        // Done after the listing, so the store still has the item and meets the trouble only when
        // it copies.
        c.spoil(h);
        int closed = 0;
        h.store->copySelected([&] { ++closed; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return h.store->statusBanner().has_value(); }, 10000));
        EXPECT_EQ(h.store->statusBanner()->text, QString::fromUtf8(c.banner));
        EXPECT_EQ(h.store->statusBanner()->kind, StatusBannerKind::error);
        EXPECT_EQ(closed, 0);
    }
}

TEST(SavedScreenshotStoreTest, ABannerLastsOnePointSixSecondsFromTheLatestOne) {
    StoreHarness h;
    h.store->showBanner("first", StatusBannerKind::success);
    // On the fake clock the first banner would go at 1600 ms. The second, shown at 1000 ms, is due
    // at 2600 ms: it is still there at 2000 and at 2599, and gone with the last millisecond.
    h.scheduler.advance(1000ms);
    h.store->showBanner("second", StatusBannerKind::error);
    EXPECT_EQ(h.store->statusBanner()->text, "second");
    h.scheduler.advance(1000ms);
    ASSERT_TRUE(h.store->statusBanner()) << "the first banner's removal was dropped";
    h.scheduler.advance(599ms);
    EXPECT_TRUE(h.store->statusBanner());
    h.scheduler.advance(1ms);
    EXPECT_FALSE(h.store->statusBanner());
}

TEST(SavedScreenshotStoreTest, SwitchingTheSourceDropsALateListingOfTheOldOne) {
    HeldPool held;
    StoreHarness h(StoreHarness::withPool(&held.pool));
    writeNumberedFiles(h.saveFolder(), 2);
    writeFile(h.settings.agentsFolder() + "/Klipta-agent.png", {});
    // Collects the names at every change of the list, so a listing of the old source that appeared
    // briefly and was replaced would still be noticed at the end.
    QStringList seen;
    QObject::connect(h.store.get(), &SavedScreenshotStore::itemsChanged,
                     [&] { seen += h.listedNames(); });

    h.store->refresh();  // the listing of "我的" waits behind the held thread
    EXPECT_TRUE(h.store->isLoading());
    // The switch empties the list and the selection at once, without waiting for the listing that
    // is held. Otherwise the old source's items would stand under the new folder's path.
    h.store->setSource(SavedScreenshotSource::agents);
    EXPECT_TRUE(h.store->items().isEmpty());
    EXPECT_EQ(h.store->selectedID(), std::nullopt);
    EXPECT_EQ(h.store->currentDirectoryPath(), h.settings.agentsFolder());
    EXPECT_EQ(h.currentWatcher()->path(), h.settings.agentsFolder())
        << "the watcher moves with the source";

    held.release();
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.listedNames(), QStringList{"Klipta-agent.png"});
    EXPECT_FALSE(seen.contains("Klipta-00.png")) << "the old source's listing was never shown";
    EXPECT_FALSE(h.store->isLoading());

    h.store->setSource(SavedScreenshotSource::agents);  // the same source does nothing
    EXPECT_FALSE(h.store->isScanning());
}

TEST(SavedScreenshotStoreTest, RunsOneListingAtATimeAndOneMoreForRequestsMeanwhile) {
    HeldPool held;
    StoreHarness h(StoreHarness::withPool(&held.pool));
    writeNumberedFiles(h.saveFolder(), 2);
    int applied = 0;
    QObject::connect(h.store.get(), &SavedScreenshotStore::itemsChanged, [&] { ++applied; });
    // The first request queues a listing that cannot start yet; the second and third are merged
    // into one that follows it. Hence two applied lists, not three, and a change made after the
    // first began is still picked up.
    h.store->refresh();
    h.store->refresh();
    h.store->refresh();
    held.release();
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(applied, 2);
    EXPECT_EQ(h.store->items().size(), 2);
}

TEST(SavedScreenshotStoreTest, ShowsTheListOnceItsFirstRowsHaveTheirSizes) {
    QSemaphore rest;
    HeldPool held;
    // Runs before held is destroyed, whose destructor waits for the pool. If an ASSERT ends the
    // test early, the task waiting on rest would otherwise block that wait forever.
    const auto releaseRest = qScopeGuard([&] { rest.release(); });
    StoreHarness h(StoreHarness::withPool(&held.pool));
    // Three rows more than the first step sizes, so that there is something left for the second
    // step.
    const int count = static_cast<int>(SavedScreenshotStore::kFirstSizedRows) + 3;
    writeNumberedFiles(h.saveFolder(), count, test::pngBytes(4, 3));
    auto sized = [&] {
        QList<bool> list;
        for (const SavedScreenshotItem& item : h.store->items()) {
            list << (item.pixelSize == QSizeF(4, 3));
        }
        return list;
    };
    h.store->refresh();
    // The pool's one thread is held again after the first step.
    held.pool.start([&] { rest.acquire(); });
    // The pool now runs the listing's first step and then the task waiting on rest. The second
    // step is queued behind that task, which stops the store exactly between the two.
    held.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.store->items().size() == count; }, 10000));
    EXPECT_TRUE(h.store->isScanning()) << "the other sizes are still being read";
    EXPECT_FALSE(h.store->isLoading());
    EXPECT_EQ(h.selectedName(), "Klipta-00.png");
    QList<bool> first(count, true);
    // The last three rows are those beyond the first step; they are shown without a size until the
    // second step has run.
    first[count - 1] = first[count - 2] = first[count - 3] = false;
    EXPECT_EQ(sized(), first);

    rest.release();
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(sized(), QList<bool>(count, true));
    // Applying the sizes must not reset the selection made when the list first appeared.
    EXPECT_EQ(h.selectedName(), "Klipta-00.png");
}

TEST(SavedScreenshotStoreTest, AWatcherBurstBecomesOneListingAfterADelay) {
    StoreHarness h;
    writeNumberedFiles(h.saveFolder(), 1);
    h.refreshAndSettle();
    ASSERT_NE(h.currentWatcher(), nullptr);
    EXPECT_EQ(h.store->watchedDirectoryPath(), h.saveFolder());
    // Remembered so that the end of the test can tell whether the rescan made another watcher
    // instead of keeping the one it has.
    const int watchersBefore = static_cast<int>(h.watchers.size());

    int applied = 0;
    QObject::connect(h.store.get(), &SavedScreenshotStore::itemsChanged, [&] { ++applied; });
    for (int i = 0; i < 5; ++i) {
        // Five events without any time passing between them: one listing 100 ms later must answer
        // them all. At 99 ms nothing has started yet.
        h.currentWatcher()->fire();
    }
    h.scheduler.advance(99ms);
    EXPECT_FALSE(h.store->isScanning());
    h.scheduler.advance(1ms);
    EXPECT_TRUE(h.store->isScanning());
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(static_cast<int>(h.watchers.size()), watchersBefore)
        << "a watcher on the folder shown stays";
}

TEST(SavedScreenshotStoreTest, AnAgentCaptureListsAgainOnlyInTheFolderShown) {
    StoreHarness h;
    h.refreshAndSettle();
    // A subfolder of the folder shown does not count: the listing does not descend, so a rescan
    // would find nothing new.
    h.store->handleExternalCapture(h.saveFolder() + "/elsewhere/Klipta-x.png");
    EXPECT_FALSE(h.store->isScanning());
    h.store->handleExternalCapture(h.settings.agentsFolder() + "/Klipta-x.png");
    EXPECT_FALSE(h.store->isScanning());
    writeFile(h.saveFolder() + "/Klipta-x.png", {});
    // The extra "/./" must not matter: the folder is compared after the path has been tidied, not
    // as text.
    h.store->handleExternalCapture(h.saveFolder() + "/./Klipta-x.png");
    EXPECT_TRUE(h.store->isScanning());
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.listedNames(), QStringList{"Klipta-x.png"});
}

TEST(SavedScreenshotStoreTest, StoppingObservationKeepsTheListButNothingElse) {
    // Atomic because the decoder runs on the loader's threads while the test reads the count. It
    // is declared first so that it outlives the loader whose decoder refers to it.
    std::atomic<int> decodes{0};
    auto loader = std::make_shared<ThumbnailLoader>(2, [&](const QByteArray&, int) {
        ++decodes;
        return greenThumbnail();
    });
    StoreHarness h(StoreHarness::withLoader(loader));
    writeNumberedFiles(h.saveFolder(), 2);
    h.refreshAndSettle();
    h.store->ensureThumbnail(h.store->items()[0]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.store->thumbnails().size() == 1; }, 10000));

    // Leaves a listing in flight on purpose: stopObserving() has to see to it that the result is
    // dropped when it arrives. The file written below would otherwise make three items.
    h.store->refresh();  // a listing still running when the gallery closes
    h.store->stopObserving();
    EXPECT_FALSE(h.store->watchedDirectoryPath());
    EXPECT_EQ(h.currentWatcher(), nullptr) << "the watcher is released";
    EXPECT_TRUE(h.store->thumbnails().isEmpty());
    EXPECT_EQ(h.store->items().size(), 2);
    writeFile(h.saveFolder() + "/Klipta-late.png", {});
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.store->items().size(), 2) << "the running listing was not applied";

    // Cards drawn while the closed bar fades out load nothing.
    h.store->ensureThumbnail(h.store->items()[1]);
    ASSERT_TRUE(test::waitForContinuations(*h.store));
    // Still the one decode from before the closing, so the request for the second card never
    // reached the decoder.
    EXPECT_EQ(decodes, 1);
    EXPECT_TRUE(h.store->thumbnails().isEmpty());
}

TEST(SavedScreenshotStoreTest, KeepsTheEightyThumbnailsStoredLast) {
    std::atomic<int> decodes{0};
    // Switches the decoder from success to failure halfway through; a null image is how a decoder
    // reports that it could not read the file.
    std::atomic<bool> fail{false};
    // Without the loader's compressed copies, so that every load decodes.
    auto loader = std::make_shared<ThumbnailLoader>(
        2,
        [&](const QByteArray&, int size) {
            ++decodes;
            EXPECT_EQ(size, 520);
            return fail ? QImage() : greenThumbnail();
        },
        0);
    StoreHarness h(StoreHarness::withLoader(loader));
    writeNumberedFiles(h.saveFolder(), 81);
    h.refreshAndSettle();
    const auto& items = h.store->items();
    ASSERT_EQ(items.size(), 81);

    // Each thumbnail is awaited before the next is asked for, so they are stored in row order.
    // With 81 files and room for 80, storing the last one pushes out that of row 0.
    for (int i = 0; i < 81; ++i) {
        h.store->ensureThumbnail(items[i]);
        h.store->ensureThumbnail(items[i]);  // already loading: asked once
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return h.store->thumbnails().contains(items[i].id); }, 10000));
    }
    EXPECT_EQ(decodes, 81);
    EXPECT_EQ(h.store->thumbnails().size(), 80);
    EXPECT_FALSE(h.store->thumbnails().contains(items[0].id)) << "the first stored is gone";
    h.store->ensureThumbnail(items[1]);  // stored: nothing to do
    EXPECT_EQ(decodes, 81);

    // A failed load stores nothing and is not tried again while the file
    // stays as it was: each redraw of a damaged file's card would decode it
    // (and have a decoder complain) once more.
    fail = true;
    // Row 0 lost its thumbnail to the limit, so this request does reach the decoder, which now
    // fails: decode number 82.
    h.store->ensureThumbnail(items[0]);
    ASSERT_TRUE(test::waitForContinuations(*h.store));
    EXPECT_EQ(decodes, 82);
    EXPECT_FALSE(h.store->thumbnails().contains(items[0].id));
    h.store->ensureThumbnail(items[0]);
    ASSERT_TRUE(test::waitForContinuations(*h.store));
    EXPECT_EQ(decodes, 82);
    // Written again, it is tried again.
    const QString failedID = items[0].id;
    // The new time is what makes the file count as changed, so the remembered failure no longer
    // holds. The decoder still fails, and the count of 83 shows that it was asked.
    setModified(QFile::decodeName(items[0].path), 1'750'000'000);
    h.refreshAndSettle();
    const auto again = std::find_if(items.cbegin(), items.cend(),
                                    [&](const SavedScreenshotItem& i) { return i.id == failedID; });
    ASSERT_NE(again, items.cend());
    h.store->ensureThumbnail(*again);
    ASSERT_TRUE(QTest::qWaitFor([&] { return decodes == 83; }, 10000));

    // A rescan keeps only the thumbnails of files still listed unchanged.
    QFile::remove(QFile::decodeName(items[80].path));
    writeFile(QFile::decodeName(items[79].path), "rewritten");
    setModified(QFile::decodeName(items[79].path), 1'800'000'000);
    // The ids are taken before the rescan, because the rows shift: file 80 disappears, and file 79
    // with its new time moves to the top.
    const QString removedID = items[80].id;
    const QString rewrittenID = items[79].id;
    h.refreshAndSettle();
    EXPECT_FALSE(h.store->thumbnails().contains(removedID));
    EXPECT_FALSE(h.store->thumbnails().contains(rewrittenID));
    // Of the 80 stored, those of rows 1 to 80, the removed file and the rewritten one have gone.
    EXPECT_EQ(h.store->thumbnails().size(), 78);
}

TEST(SavedScreenshotStoreTest, AGalleryOpenedAgainShowsItsThumbnailsWithoutReadingTheFiles) {
    std::atomic<int> decodes{0};
    StoreHarness h(StoreHarness::withLoader(test::countingLoader(decodes)));
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
    for (int i = 0; i < 3; ++i) {
        const QString path = h.saveFolder() + QStringLiteral("/Klipta-%1.png").arg(i);
        writeFile(path, test::pngBytes(900, 600, colours[i]));
        setModified(path, 1'700'000'000 - i);
    }
    // One opening of the gallery: list the folder, ask for each card's thumbnail and wait until
    // the three have arrived. It is used for the first opening and for the later ones, and the
    // decode count tells them apart.
    auto showAll = [&] {
        h.refreshAndSettle();
        for (const SavedScreenshotItem& item : h.store->items()) {
            h.store->ensureThumbnail(item);
        }
        return QTest::qWaitFor([&] { return h.store->thumbnails().size() == 3; }, 10000);
    };
    ASSERT_TRUE(showAll());
    EXPECT_EQ(decodes, 3);

    h.store->stopObserving();
    EXPECT_TRUE(h.store->thumbnails().isEmpty()) << "closing drops the images";
    ASSERT_TRUE(showAll());
    EXPECT_EQ(decodes, 3) << "no file was read again";
    for (int i = 0; i < 3; ++i) {
        const QImage thumbnail = h.store->thumbnails()[h.store->items()[i].id];
        // 900 by 600 brought to 520 wide has a height of 600 * 520 / 900 = 346.67, cut to 346. The
        // size and the colour show that the compressed copy gives back the same picture.
        EXPECT_EQ(thumbnail.size(), QSize(520, 346));
        EXPECT_EQ(thumbnail.pixelColor(100, 100), colours[i]);
    }

    // A file written anew since is read again.
    h.store->stopObserving();
    const QString changed = QFile::decodeName(h.store->items()[0].path);
    writeFile(changed, test::pngBytes(900, 600, Qt::yellow));
    // The new time both marks the file as changed and keeps it the newest, so it is still row 0
    // when the last check looks there.
    setModified(changed, 1'700'000'100);
    ASSERT_TRUE(showAll());
    EXPECT_EQ(decodes, 4);
    EXPECT_EQ(h.store->thumbnails()[h.store->items()[0].id].pixelColor(100, 100),
              QColor(Qt::yellow));
}

TEST(SavedScreenshotStoreTest, ABusyLoaderDropsTheOldestWaitingRequests) {
    QSemaphore started;
    QSemaphore gate;
    // One thread, and the decoder reports its start and then waits. The loader is thus busy for as
    // long as the test wants, and further requests pile up.
    auto loader = std::make_shared<ThumbnailLoader>(
        1,
        [&](const QByteArray&, int) {
            started.release();
            gate.acquire();
            return greenThumbnail();
        },
        0);
    QList<QFuture<QImage>> futures;
    futures << loader->load("/running", {}, 520);
    // The first request must be running before the others are made; while it waited it would count
    // towards the limit itself and be the oldest to go.
    ASSERT_TRUE(started.tryAcquire(1, 10000));
    // Two more than may wait, so the two oldest, futures 1 and 2, are cancelled. The running
    // request at index 0 is not among the waiting ones and finishes normally.
    const int waiting = static_cast<int>(ThumbnailLoader::kMaxPending) + 2;
    for (int i = 0; i < waiting; ++i) {
        futures << loader->load(QByteArray("/waiting-") + QByteArray::number(i), {}, 520);
    }
    EXPECT_TRUE(futures[1].isCanceled());
    EXPECT_TRUE(futures[2].isCanceled());
    EXPECT_FALSE(futures[3].isCanceled());
    // Gives at least one permit to each decode that can still run, the cancelled two included in
    // the count, so that none of the results awaited below can hang.
    gate.release(waiting + 1);
    for (int i = 3; i < futures.size(); ++i) {
        EXPECT_FALSE(futures[i].result().isNull()) << "request " << i;
    }
    EXPECT_FALSE(futures[0].result().isNull());
}

// A file asked for again while its decode waits or runs gets that decode;
// a waiting one is then the newest request, decoded next.
TEST(SavedScreenshotStoreTest, TheLoaderDecodesAFileAskedForTwiceOnce) {
    QSemaphore started;
    QSemaphore gate;
    QMutex mutex;
    QList<QByteArray> decoded;
    auto loader = std::make_shared<ThumbnailLoader>(
        1,
        [&](const QByteArray& path, int size) {
            {
                QMutexLocker lock(&mutex);
                decoded << path + "@" + QByteArray::number(size);
            }
            started.release();
            gate.acquire();
            return greenThumbnail();
        },
        0);
    // The pair after the path identifies the file's state. The same path with another pair, or
    // with another pixel size, is a request of its own, as the /c lines below show.
    const QFuture<QImage> running = loader->load("/a", {1, 1}, 520);
    ASSERT_TRUE(started.tryAcquire(1, 10000));
    const QFuture<QImage> b = loader->load("/b", {1, 1}, 520);
    const QFuture<QImage> c = loader->load("/c", {1, 1}, 520);
    const QFuture<QImage> cChanged = loader->load("/c", {2, 1}, 520);
    const QFuture<QImage> cSmaller = loader->load("/c", {2, 1}, 100);
    const QFuture<QImage> runningAgain = loader->load("/a", {1, 1}, 520);
    // Joins the waiting decode of /b and makes it the newest, ahead of the three for /c. The
    // repeated request for /a shares the decode that is already running.
    const QFuture<QImage> bAgain = loader->load("/b", {1, 1}, 520);
    gate.release(100);
    for (const QFuture<QImage>& future :
         {running, b, c, cChanged, cSmaller, runningAgain, bAgain}) {
        EXPECT_FALSE(future.result().isNull());
    }
    QMutexLocker lock(&mutex);
    // The running /a comes first, then the newest waiting request each time: /b, moved up by its
    // second request, /c at 100, the changed /c, and the first /c last. Seven requests, five
    // decodes.
    EXPECT_EQ(decoded, (QList<QByteArray>{"/a@520", "/b@520", "/c@100", "/c@520", "/c@520"}));
    // The decoder takes this mutex too. Waiting for the next result with it locked would block
    // both threads for good.
    lock.unlock();

    // Once its result is out, a file is decoded afresh.
    ASSERT_FALSE(loader->load("/a", {1, 1}, 520).result().isNull());
    lock.relock();
    EXPECT_EQ(decoded.size(), 6);
}

// A decoded thumbnail goes out before it is compressed and kept, and is kept
// only once the decodes waiting then have run: no card waits for another's
// cache write. A request meanwhile still reads no file.
TEST(SavedScreenshotStoreTest, TheLoaderKeepsAThumbnailAfterItsResultAndTheDecodesWaiting) {
    QSemaphore started;
    QSemaphore gate;
    std::atomic<qsizetype> keptWhileDecodingB{-1};
    std::atomic<int> decodes{0};
    // Declared empty and filled on the next line, so that the decoder can refer to the loader it
    // belongs to. The decoder first runs when something is loaded, and by then the pointer is set.
    std::shared_ptr<ThumbnailLoader> loader;
    loader = std::make_shared<ThumbnailLoader>(1, [&](const QByteArray& path, int) {
        ++decodes;
        if (path == "/b") {
            keptWhileDecodingB = loader->cachedBytes();
        }
        started.release();
        gate.acquire();
        return greenThumbnail();
    });
    // Lets waiting decodes finish when the test ends early. It is declared after the loader and so
    // runs before the loader goes away.
    const auto releaseAll = qScopeGuard([&] { gate.release(100); });
    const QFuture<QImage> a = loader->load("/a", {1, 1}, 520);
    ASSERT_TRUE(started.tryAcquire(1, 10000));
    const QFuture<QImage> b = loader->load("/b", {1, 1}, 520);  // waits for the one thread
    // One permit ends the decode of /a. The one thread must then turn to /b before it compresses
    // /a, which the count taken inside the decoder of /b shows: still 0 bytes kept.
    gate.release();
    ASSERT_TRUE(started.tryAcquire(1, 10000)) << "b decodes";
    EXPECT_TRUE(a.isFinished());
    EXPECT_EQ(keptWhileDecodingB, 0) << "nothing kept before b's decode";
    EXPECT_TRUE(loader->holds("/a", {1, 1}, 520)) << "held from the moment its result is out";
    // At this point /a has been delivered but not yet compressed, and the thread is held by /b. A
    // request that finishes at once can therefore only have shared the result in hand.
    const QFuture<QImage> aAgain = loader->load("/a", {1, 1}, 520);
    EXPECT_TRUE(aAgain.isFinished()) << "shared, not queued behind b";
    gate.release();
    ASSERT_FALSE(b.result().isNull());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return loader->cachedBytes() > 0 && loader->holds("/b", {1, 1}, 520);
        },
        10000));
    EXPECT_TRUE(loader->holds("/a", {1, 1}, 520));
    EXPECT_FALSE(loader->load("/a", {1, 1}, 520).result().isNull());
    // One decode for /a and one for /b: the two later requests for /a were answered first from the
    // result and then from the compressed copy.
    EXPECT_EQ(decodes, 2) << "no file read again";
}

// The grid of an opening gallery may learn its size only after the folder
// was listed: its first cards start decoding then, without waiting for the
// list to be applied on the main thread.
TEST(SavedScreenshotStoreTest, FirstCardsDecodeOnceTheGridTellsItsSizeBeforeTheListIsShown) {
    QSemaphore started;
    QSemaphore gate;
    QMutex mutex;
    QList<QByteArray> decoded;
    auto loader = std::make_shared<ThumbnailLoader>(1, [&](const QByteArray& path, int) {
        {
            QMutexLocker lock(&mutex);
            decoded << path;
        }
        started.release();
        gate.acquire();
        return greenThumbnail();
    });
    const auto releaseAll = qScopeGuard([&] { gate.release(100); });
    // A pool of the test's own for the listings, so that it can wait for the listing alone,
    // without running the event loop that would apply it.
    WorkPool listings(QStringLiteral("listings"), 1);
    StoreHarness::Options options = StoreHarness::withLoader(loader);
    options.pool = &listings;
    StoreHarness h(options);
    writeNumberedFiles(h.saveFolder(), 6);
    h.store->refresh();  // no grid laid out yet: how many cards it shows is unknown
    // Listed, but not applied: this thread runs no event meanwhile.
    ASSERT_TRUE(listings.waitForDone(10000));
    // A short wait that is meant to fail. It gives a decode started too early 50 ms to show
    // itself.
    EXPECT_FALSE(started.tryAcquire(1, 50)) << "nothing to decode before the grid tells";
    h.store->setFirstScreenCards(2);
    ASSERT_TRUE(started.tryAcquire(1, 10000)) << "decoding before the list is shown";
    EXPECT_TRUE(h.store->items().isEmpty());
    {
        QMutexLocker lock(&mutex);
        const QString first = QFileInfo(QFile::decodeName(decoded.value(0))).fileName();
        // Either of the two first cards may be the one to start; the order between them is left
        // open.
        EXPECT_TRUE(first == "Klipta-00.png" || first == "Klipta-01.png") << qPrintable(first);
    }
    gate.release(100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.store->thumbnails().size() == 2; }, 10000));
    for (int row = 0; row < 2; ++row) {
        // What drawing the cards does. These requests must share the decodes started early, which
        // the count of two at the end confirms.
        h.store->ensureThumbnail(h.store->items()[row]);  // the cards drawn
    }
    ASSERT_TRUE(h.settle());
    ASSERT_TRUE(test::waitForContinuations(*h.store));
    QMutexLocker lock(&mutex);
    EXPECT_EQ(decoded.size(), 2) << "each file decoded once";
}

// Thumbnails decoded while the folder was still being listed come with the
// list: the grid's first frame after it shows them, not placeholders that
// wait for each result to come through the event loop.
TEST(SavedScreenshotStoreTest, FirstCardsDecodedBeforeTheListIsShownComeWithIt) {
    auto loader = std::make_shared<ThumbnailLoader>(
        2, [](const QByteArray&, int) { return greenThumbnail(); });
    WorkPool listings(QStringLiteral("listings"), 1);
    StoreHarness::Options options = StoreHarness::withLoader(loader);
    options.pool = &listings;
    StoreHarness h(options);
    writeNumberedFiles(h.saveFolder(), 6);
    h.store->refresh();
    h.store->setFirstScreenCards(3);
    // Listed and the three decodes done (kept once all are published), but
    // nothing applied: this thread runs no event meanwhile.
    ASSERT_TRUE(listings.waitForDone(10000));
    auto decodedAll = [&] {
        for (int i = 0; i < 3; ++i) {
            const QString path =
                h.saveFolder() + QStringLiteral("/Klipta-%1.png").arg(i, 2, 10, QChar('0'));
            // The loader knows a file by its length and its time in milliseconds. The files are
            // empty, hence 0, and for i = 2 the time is 1'699'999'998'000. If these did not match
            // the listing's values, holds() would stay false.
            if (!loader->holds(QFile::encodeName(path), {0, (1'700'000'000LL - i) * 1000},
                               SavedScreenshotStore::kThumbnailPixelSize)) {
                return false;
            }
        }
        return true;
    };
    // Sleeps instead of using qWaitFor, which would run the event loop and so apply the list that
    // has to stay pending here.
    for (int waited = 0; !decodedAll() && waited < 10000; waited += 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(decodedAll());
    ASSERT_TRUE(h.store->items().isEmpty());

    // What the next event after the list's own sees: the grid's first frame.
    qsizetype thumbnailsAtFirstFrame = -1;
    QObject::connect(h.store.get(), &SavedScreenshotStore::itemsChanged, h.store.get(), [&] {
        // Queued from within the signal, this runs after the events already posted, in a later
        // turn of the loop, as a first paint would. The check for a negative value keeps the count
        // of the first such turn when the list changes again.
        QMetaObject::invokeMethod(
            h.store.get(),
            [&] {
                if (thumbnailsAtFirstFrame < 0) {
                    thumbnailsAtFirstFrame = h.store->thumbnails().size();
                }
            },
            Qt::QueuedConnection);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return thumbnailsAtFirstFrame >= 0; }, 10000));
    EXPECT_EQ(thumbnailsAtFirstFrame, 3);
    for (int row = 0; row < 3; ++row) {
        EXPECT_TRUE(h.store->thumbnails().contains(h.store->items()[row].id)) << row;
    }
    // Card 3 is beyond the three told by the grid and was not asked for by a card, so nothing may
    // have loaded it.
    EXPECT_FALSE(h.store->thumbnails().contains(h.store->items()[3].id));
    ASSERT_TRUE(h.settle());
    ASSERT_TRUE(test::waitForContinuations(*h.store));
}

// An opening gallery starts the decodes of the cards its grid shows with
// its listing, before any card is drawn; the cards' own requests share them,
// and what the loader keeps compressed is not read again.
TEST(SavedScreenshotStoreTest, AnOpeningGalleryDecodesItsFirstCardsWithItsListing) {
    QMutex mutex;
    QList<QByteArray> decoded;
    QSemaphore gate;
    auto loader = std::make_shared<ThumbnailLoader>(2, [&](const QByteArray& path, int) {
        {
            QMutexLocker lock(&mutex);
            decoded << path;
        }
        gate.acquire();
        return greenThumbnail();
    });
    const auto releaseAll = qScopeGuard([&] { gate.release(100); });
    // Sorted, because two threads decode at once and the order in which they record their paths is
    // not fixed.
    auto decodedNames = [&] {
        QMutexLocker lock(&mutex);
        QStringList names;
        for (const QByteArray& path : decoded) {
            names << QFileInfo(QFile::decodeName(path)).fileName();
        }
        names.sort();
        return names;
    };
    StoreHarness h(StoreHarness::withLoader(loader));
    writeNumberedFiles(h.saveFolder(), 6);
    h.store->refresh();
    h.store->setFirstScreenCards(3);  // the grid of the opening gallery, laid out
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.store->items().size() == 6; }, 10000));
    // Both decoding threads are busy with the first cards before any is drawn.
    ASSERT_TRUE(QTest::qWaitFor([&] { return decodedNames().size() == 2; }, 10000));
    for (const QString& name : decodedNames()) {
        EXPECT_TRUE(name == "Klipta-00.png" || name == "Klipta-01.png" || name == "Klipta-02.png")
            << qPrintable(name);
    }
    for (int row = 0; row < 6; ++row) {
        h.store->ensureThumbnail(h.store->items()[row]);  // the cards drawn
    }
    // More permits than this test can use, so the later decode of the new file does not wait
    // either.
    gate.release(100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.store->thumbnails().size() == 6; }, 10000));
    ASSERT_TRUE(test::waitForContinuations(*h.store));
    EXPECT_EQ(decodedNames(), (QStringList{"Klipta-00.png", "Klipta-01.png", "Klipta-02.png",
                                           "Klipta-03.png", "Klipta-04.png", "Klipta-05.png"}))
        << "each file decoded once";

    // A listing while thumbnails are shown starts none.
    writeFile(h.saveFolder() + "/Klipta-new.png", {});
    // Puts the new file in the first row, where an opening gallery would decode it at once. As
    // thumbnails are being shown, the listing must leave that to the card.
    setModified(h.saveFolder() + "/Klipta-new.png", 1'800'000'000);
    h.refreshAndSettle();
    ASSERT_TRUE(test::waitForContinuations(*h.store));
    EXPECT_EQ(decodedNames().size(), 6);

    // Opened again: the first cards come from the loader's compressed copies,
    // but for the new file, which nothing had decoded.
    h.store->stopObserving();
    h.store->setFirstScreenCards(1);  // a closed gallery folding away
    // The number belongs to the open gallery. The single card told after the closing is ignored,
    // so the next opening prepares three again.
    EXPECT_EQ(h.store->firstScreenCards(), 3);
    h.refreshAndSettle();
    for (int row = 0; row < 3; ++row) {
        h.store->ensureThumbnail(h.store->items()[row]);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.store->thumbnails().size() == 3; }, 10000));
    ASSERT_TRUE(test::waitForContinuations(*h.store));
    // The first three rows are now the new file, 00 and 01. The last two come from compressed
    // copies, and the new file is the one added decode, 6 + 1.
    EXPECT_EQ(decodedNames().size(), 7);
    EXPECT_TRUE(decodedNames().contains("Klipta-new.png"));
    for (int row = 0; row < 3; ++row) {
        EXPECT_TRUE(h.store->thumbnails().contains(h.store->items()[row].id)) << row;
    }
}

// A gallery opened again makes the thumbnails of the cards it showed first
// from their compressed copies at once, before its folder is listed again.
TEST(SavedScreenshotStoreTest, AReopenedGalleryShowsItsFirstCardsBeforeItsListing) {
    std::atomic<int> decodes{0};
    WorkPool listings(QStringLiteral("listings"), 1);
    StoreHarness::Options options = StoreHarness::withLoader(test::countingLoader(decodes));
    options.pool = &listings;
    StoreHarness h(options);
    writeNumberedFiles(h.saveFolder(), 4, test::pngBytes(40, 30));
    h.store->refresh();
    h.store->setFirstScreenCards(2);  // the grid of the open gallery
    ASSERT_TRUE(h.settle());
    // Asks for all four cards so that each has a compressed copy, though the grid shows two. The
    // reopening below must then bring back two, not four.
    for (const SavedScreenshotItem& item : h.store->items()) {
        h.store->ensureThumbnail(item);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.store->thumbnails().size() == 4; }, 10000));
    ASSERT_TRUE(test::waitForContinuations(*h.store));
    h.store->stopObserving();
    ASSERT_TRUE(h.store->thumbnails().isEmpty());

    QSemaphore gate;
    // Takes the pool's one thread, so the listing asked for by refresh() cannot run. Thumbnails
    // that arrive now must come from the items kept from the last opening.
    listings.start([&] { gate.acquire(); });  // the next listing waits
    const auto releaseListing = qScopeGuard([&] { gate.release(); });
    h.store->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.store->thumbnails().size() == 2; }, 10000));
    EXPECT_TRUE(h.store->isScanning()) << "shown while the folder is still being listed";
    EXPECT_TRUE(h.store->thumbnails().contains(h.store->items()[0].id));
    EXPECT_TRUE(h.store->thumbnails().contains(h.store->items()[1].id));
    EXPECT_EQ(decodes, 4) << "no file read again";
    gate.release();
    ASSERT_TRUE(h.settle());
}

// A gallery closed while a thumbnail decodes does not keep its picture: it
// would only be held until the next opening.
TEST(SavedScreenshotStoreTest, AThumbnailArrivingAfterTheGalleryClosedIsDropped) {
    QSemaphore started;
    QSemaphore gate;
    auto loader = std::make_shared<ThumbnailLoader>(1, [&](const QByteArray&, int) {
        started.release();
        gate.acquire();
        return greenThumbnail();
    });
    const auto releaseAll = qScopeGuard([&] { gate.release(100); });
    StoreHarness h(StoreHarness::withLoader(loader));
    writeNumberedFiles(h.saveFolder(), 2);
    h.refreshAndSettle();
    h.store->ensureThumbnail(h.store->items()[0]);
    // Closing has to happen in the middle of a decode; without this wait the request might not
    // have started yet and the case would be a different one.
    ASSERT_TRUE(started.tryAcquire(1, 10000));
    h.store->stopObserving();
    gate.release(100);
    ASSERT_TRUE(test::waitForContinuations(*h.store));
    EXPECT_TRUE(h.store->thumbnails().isEmpty());

    // Opened again, the card asks again and gets it (kept compressed).
    h.refreshAndSettle();
    h.store->ensureThumbnail(h.store->items()[0]);
    // The gate still has permits left, so this would pass with a new decode too. What it checks is
    // that the dropped picture does not keep the card from asking again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.store->thumbnails().size() == 1; }, 10000));
}

TEST(SavedScreenshotStoreTest, OpensTheFolderShownCreatingItFirst) {
    StoreHarness h;
    h.store->setSource(SavedScreenshotSource::agents);
    ASSERT_TRUE(h.settle());
    // Neither choosing a source nor listing it creates its folder; opening it in the file manager
    // does, as that needs something to open.
    EXPECT_FALSE(QFileInfo::exists(h.settings.agentsFolder()));
    h.store->openDirectoryInFileManager();
    EXPECT_TRUE(QFileInfo(h.settings.agentsFolder()).isDir());
    EXPECT_EQ(h.opened, QStringList{h.settings.agentsFolder()});
}

TEST(SavedScreenshotStoreTest, ShowsTheFolderWithTheHomeAbbreviated) {
    StoreHarness h;
    // Makes the harness's root the home folder, so that the expected text does not depend on where
    // the temporary folder lies.
    test::ScopedEnv home("HOME", QFile::encodeName(h.settings.root.path()));
    EXPECT_EQ(h.store->displayCurrentDirectoryPath(), "~/Klipta");
    h.store->setSource(SavedScreenshotSource::agents);
    EXPECT_EQ(h.store->displayCurrentDirectoryPath(), "~/Klipta/agents");
    EXPECT_EQ(savedScreenshotSourceTitle(SavedScreenshotSource::user), "我的");
    EXPECT_EQ(savedScreenshotSourceTitle(SavedScreenshotSource::agents), "Agents");
}

// The gallery over the real folder watcher: what the user sees as files come
// and go, whoever moves them.
class GalleryFollowsItsFolderTest : public ::testing::Test {
protected:
    // A member of the fixture, so each test starts with its own store, folders and watcher.
    StoreHarness h{StoreHarness::withRealWatcher()};

    // Also requires that no scan is running: the names can be right already while a further
    // listing is on its way.
    bool listsEventually(const QStringList& names) {
        return QTest::qWaitFor([&] { return h.listedNames() == names && !h.store->isScanning(); },
                               10000);
    }

    // Every change made to the folders so far has been answered: the kernel
    // queued the watcher's events as the files changed, a turn of the event
    // loop reads them, and a listing the store scheduled for them has come in.
    bool settled() {
        // This turn must come first. Until the events are read nothing has been scheduled, and the
        // wait below would find the clock idle and return too early.
        QCoreApplication::processEvents();
        return QTest::qWaitFor([&] { return h.realClock.isIdle() && !h.store->isScanning(); },
                               10000);
    }
};

TEST_F(GalleryFollowsItsFolderTest, ANewScreenshotComesOnTopAndTheSelectionStays) {
    writeNumberedFiles(h.saveFolder(), 3);
    h.refreshAndSettle();
    h.store->setSelectedID(h.store->items()[1].id);

    writeFile(h.saveFolder() + "/Klipta-new.png", test::pngBytes(4, 4));
    ASSERT_TRUE(
        listsEventually({"Klipta-new.png", "Klipta-00.png", "Klipta-01.png", "Klipta-02.png"}));
    EXPECT_EQ(h.selectedName(), "Klipta-01.png");

    // The file stays in the folder but loses the prefix, so to the gallery a rename like this
    // looks the same as a removal.
    ASSERT_TRUE(QFile::rename(h.saveFolder() + "/Klipta-00.png", h.saveFolder() + "/other.png"));
    ASSERT_TRUE(listsEventually({"Klipta-new.png", "Klipta-01.png", "Klipta-02.png"}))
        << "renamed out of the listing";
}

TEST_F(GalleryFollowsItsFolderTest, AFileWrittenAfterItWasCreatedGetsItsSize) {
    h.refreshAndSettle();
    const QString path = h.saveFolder() + "/Klipta-late.png";
    // The harness has written nothing to the folder yet, and QFile::open does not create missing
    // folders.
    QDir().mkpath(h.saveFolder());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Opening the file creates it empty, and it is listed in that state, with a size of 0 by 0.
    // The file is kept open over the wait so that its contents arrive later.
    ASSERT_TRUE(listsEventually({"Klipta-late.png"}));
    EXPECT_EQ(h.store->items()[0].pixelSize, QSizeF(0, 0));

    file.write(test::pngBytes(64, 48));
    file.close();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !h.store->items().isEmpty() && h.store->items()[0].pixelSize == QSizeF(64, 48);
        },
        10000))
        << "listed again once the writer closed the file";
}

TEST_F(GalleryFollowsItsFolderTest, TheFolderDeletedAndCreatedAgain) {
    writeNumberedFiles(h.saveFolder(), 2);
    h.refreshAndSettle();
    ASSERT_TRUE(QDir(h.saveFolder()).removeRecursively());
    ASSERT_TRUE(listsEventually({}));
    // The store keeps the path although nothing is there, which is what lets it notice the folder
    // when it is created again.
    EXPECT_EQ(h.store->watchedDirectoryPath(), h.saveFolder()) << "still following it";

    writeFile(h.saveFolder() + "/Klipta-back.png", {});
    ASSERT_TRUE(listsEventually({"Klipta-back.png"}));
    writeFile(h.saveFolder() + "/Klipta-more.png", {});
    // A time far ahead puts this file above Klipta-back.png, which was written a moment before
    // with the current time.
    setModified(h.saveFolder() + "/Klipta-more.png", 1'900'000'000);
    EXPECT_TRUE(listsEventually({"Klipta-more.png", "Klipta-back.png"}))
        << "the new folder's entries are followed";
}

TEST_F(GalleryFollowsItsFolderTest, TheFolderRenamedAwayAndBack) {
    writeNumberedFiles(h.saveFolder(), 2);
    h.refreshAndSettle();
    // Lies in the same root as the folder shown, so it is a plain rename within one file system:
    // the same directory under another path.
    const QString away = h.settings.root.path() + "/Renamed";
    ASSERT_TRUE(QDir().rename(h.saveFolder(), away));
    ASSERT_TRUE(listsEventually({}));
    writeFile(away + "/Klipta-elsewhere.png", {});
    // Waiting for an empty list would prove nothing, as it is empty already. This waits until a
    // wrong reaction to the new file would have been listed.
    ASSERT_TRUE(settled());
    EXPECT_TRUE(h.store->items().isEmpty()) << "the renamed folder is not the one shown";

    ASSERT_TRUE(QDir().rename(away, h.saveFolder()));
    // The file added while the folder was away has the latest time and comes first. The two older
    // files return in their former order.
    EXPECT_TRUE(listsEventually({"Klipta-elsewhere.png", "Klipta-00.png", "Klipta-01.png"}));
}

TEST_F(GalleryFollowsItsFolderTest, AMissingFolderIsListedOnceItAppears) {
    // Listing a folder that does not exist ends normally with no items, and the loading state ends
    // with it.
    h.refreshAndSettle();
    EXPECT_TRUE(h.store->items().isEmpty());
    EXPECT_FALSE(h.store->isLoading());
    h.store->openDirectoryInFileManager();  // creates it
    writeFile(h.saveFolder() + "/Klipta-first.png", {});
    EXPECT_TRUE(listsEventually({"Klipta-first.png"}));
}

TEST_F(GalleryFollowsItsFolderTest, AChangeInTheOldSourceAfterASwitchShowsNothingOfIt) {
    writeNumberedFiles(h.saveFolder(), 2);
    writeFile(h.settings.agentsFolder() + "/Klipta-agent.png", {});
    h.refreshAndSettle();
    h.store->setSource(SavedScreenshotSource::agents);
    // Written after the switch, into the folder that was shown before. An old watcher still
    // connected would react to this.
    writeFile(h.saveFolder() + "/Klipta-user-late.png", {});
    ASSERT_TRUE(listsEventually({"Klipta-agent.png"}));
    // The expected list may already be there before the late change has been answered, so the
    // names are compared once more after things have settled.
    ASSERT_TRUE(settled());
    EXPECT_EQ(h.listedNames(), QStringList{"Klipta-agent.png"});
}

}  // namespace
}  // namespace klipta
