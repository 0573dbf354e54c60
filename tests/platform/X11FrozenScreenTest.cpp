// The screen frozen on the X server for the overlay: the picture the process
// reads is the screen of that moment byte for byte, and the server paints it
// into a window darkened exactly as the overlay's own painter darkens it.
// The server's pixmaps of a picture serve the next freeze and go once idle;
// where they are shared-memory segments of this process, the segments go with
// them, so that the server keeps none of that memory.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/X11FrozenScreen.h"
#include "platform/X11PixelReader.h"
#include "platform/X11ScreenService.h"
#include "platform/XcbConnection.h"
#include "support/ServerProcess.h"

namespace klipta {
namespace {

// Every red and green value side by side, so that the darkening is checked
// on each byte value.
class RampWidget : public QWidget {
public:
    RampWidget() { setWindowFlag(Qt::FramelessWindowHint); }

protected:
    void paintEvent(QPaintEvent*) override {
        QImage image(size(), QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                line[x] = qRgb(x % 256, (x + y) % 256, 255 - y % 256);
            }
        }
        QPainter(this).drawImage(0, 0, image);
    }
};

// A window of this test's own connection over the whole display, which the
// window manager leaves alone; gone with the object.
class BareWindow {
public:
    BareWindow(XcbConnection& x, const QRect& native) : x_(x), id_(xcb_generate_id(x.get())) {
        const std::uint32_t values[] = {1};  // override-redirect
        // Checked: the window is made once this returns, so that a request
        // about it on another connection cannot reach the server first.
        XcbReply<xcb_generic_error_t> error(xcb_request_check(
            x.get(),
            xcb_create_window_checked(
                x.get(), XCB_COPY_FROM_PARENT, id_, x.root(), static_cast<std::int16_t>(native.x()),
                static_cast<std::int16_t>(native.y()), static_cast<std::uint16_t>(native.width()),
                static_cast<std::uint16_t>(native.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                x.screen()->root_visual, XCB_CW_OVERRIDE_REDIRECT, values)));
        EXPECT_EQ(error, nullptr) << "the window was not made";
    }
    ~BareWindow() {
        xcb_destroy_window(x_.get(), id_);
        x_.flush();
    }
    BareWindow(const BareWindow&) = delete;
    BareWindow& operator=(const BareWindow&) = delete;

    xcb_window_t id() const { return id_; }
    // Mapped once this returns, so that another connection can paint into it.
    void map() {
        xcb_map_window(x_.get(), id_);
        XcbReply<xcb_get_input_focus_reply_t> synced(
            xcb_get_input_focus_reply(x_.get(), xcb_get_input_focus(x_.get()), nullptr));
    }

private:
    XcbConnection& x_;
    xcb_window_t id_;
};

// Maps `window` (over the whole display) and has the server paint all of
// `server`'s picture into it, darkened by `alpha`.
void showIn(BareWindow& window, const FrozenServerPicture& server, const QSize& size,
            double alpha) {
    window.map();
    server.paintInto(window.id(), QRegion(QRect(QPoint(0, 0), size)), alpha);
}

// What the overlay's painter makes of `picture` under its shade.
QImage paintedDarker(const QImage& picture, double alpha) {
    QImage out = picture.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&out);
    QColor shade(Qt::black);
    shade.setAlphaF(float(alpha));
    painter.fillRect(out.rect(), shade);
    return out;
}

// Whether two channels differ by more than `slack`.
bool apart(QRgb a, QRgb b, int slack) {
    return std::abs(qRed(a) - qRed(b)) > slack || std::abs(qGreen(a) - qGreen(b)) > slack ||
           std::abs(qBlue(a) - qBlue(b)) > slack;
}

// The first pixel where the two differ by more than `slack` in a channel, for
// a readable failure; empty when there is none.
// How much of the mapping that holds `address` is in this process's page
// tables (its Rss in /proc/self/smaps); -1 when no mapping holds it.
qint64 residentBytesOfMappingAt(const void* address) {
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const auto at = reinterpret_cast<quintptr>(address);
    bool inside = false;
    for (QByteArray line = smaps.readLine(); !line.isEmpty(); line = smaps.readLine()) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.isEmpty() || fields[0].isEmpty()) {
            continue;
        }
        if (!fields[0].endsWith(':')) {  // a mapping's first line: its range
            const QList<QByteArray> range = fields[0].split('-');
            inside = range.size() == 2 && range[0].toULongLong(nullptr, 16) <= at &&
                     at < range[1].toULongLong(nullptr, 16);
        } else if (inside && fields[0] == "Rss:" && fields.size() > 1) {
            return fields[1].toLongLong() * 1024;
        }
    }
    return -1;
}

QString firstDifference(const QImage& a, const QImage& b, int slack = 0) {
    if (a.size() != b.size()) {
        return QStringLiteral("sizes differ");
    }
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (apart(a.pixel(x, y), b.pixel(x, y), slack)) {
                return QStringLiteral("(%1, %2): %3 vs %4")
                    .arg(x)
                    .arg(y)
                    .arg(a.pixel(x, y), 8, 16)
                    .arg(b.pixel(x, y), 8, 16);
            }
        }
    }
    return {};
}

class X11FrozenScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        screen_ = X11ScreenService::open();
        ASSERT_NE(screen_, nullptr) << "no X server";
        x_ = XcbConnection::open();
        ramp_.setGeometry(40, 30, 600, 420);
        ramp_.show();
        ramp_.raise();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&ramp_));
        display_ = screen_->displays().front();
        // Until the ramp is on screen as painted.
        const QImage painted = ramp_.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRectF where(ramp_.mapToGlobal(QPoint(0, 0)), QSizeF(ramp_.size()));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return screen_->captureRegion(display_, where, 1, {})
                           .convertToFormat(QImage::Format_RGB32) == painted;
            },
            10000));
    }

    QImage screenNow() const {
        return screen_->captureRegion(display_, display_.frame, 1, {})
            .convertToFormat(QImage::Format_RGB32);
    }

    std::unique_ptr<X11ScreenService> screen_;
    std::unique_ptr<XcbConnection> x_;
    RampWidget ramp_;
    CapturableDisplay display_;
};

TEST_F(X11FrozenScreenTest, TheFrozenPictureIsTheScreenOfThatMomentAndStaysSo) {
    const QImage before = screenNow();
    const FrozenDisplayPicture frozen = screen_->freezeDisplay(display_, 1, {});
    ASSERT_NE(frozen.server, nullptr) << "the server keeps no picture";
    EXPECT_EQ(frozen.image.convertToFormat(QImage::Format_RGB32), before);

    // The screen changes; the picture on the server does not.
    ramp_.hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screenNow() != before; }, 5000));
    BareWindow window(*x_, QRect(QPoint(0, 0), frozen.image.size()));
    showIn(window, *frozen.server, frozen.image.size(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return screenNow() == before; }, 5000))
        << "the server shows the screen as it was frozen";
}

// Darkened on the server as the overlay's painter darkens the process's
// copy, at each of the overlay's levels: the decorations this process paints
// over the picture then meet what the server painted without a seam. Render
// rounds each product to the nearest byte where the painter's fill may land
// one below.
TEST_F(X11FrozenScreenTest, TheServerDarkensThePictureAsTheOverlaysPainterDoes) {
    const FrozenDisplayPicture frozen = screen_->freezeDisplay(display_, 1, {});
    ASSERT_NE(frozen.server, nullptr);
    for (double alpha : {0.2, 0.24, 0.32}) {
        BareWindow window(*x_, QRect(QPoint(0, 0), frozen.image.size()));
        showIn(window, *frozen.server, frozen.image.size(), alpha);
        const QImage expected = paintedDarker(frozen.image, alpha);
        const bool shown = QTest::qWaitFor(
            [&] { return firstDifference(screenNow(), expected, 1).isEmpty(); }, 5000);
        EXPECT_TRUE(shown) << "alpha " << alpha << ": "
                           << firstDifference(screenNow(), expected, 1).toStdString();
    }
}

// Painted into a mapped window straight from the server's copy: each part
// at its own darkness, and a patch from this process over it, where they
// were asked for; nothing else of the window changes.
TEST_F(X11FrozenScreenTest, TheServerPaintsPartsOfThePictureIntoAWindow) {
    const FrozenDisplayPicture frozen = screen_->freezeDisplay(display_, 1, {});
    ASSERT_NE(frozen.server, nullptr);
    const QSize size = frozen.image.size();
    BareWindow window(*x_, QRect(QPoint(0, 0), size));
    window.map();
    ASSERT_TRUE(frozen.server->fitsWindow(window.id()));
    const QImage picture = frozen.image.convertToFormat(QImage::Format_RGB32);
    const QRect clear(size.width() / 4, size.height() / 4, size.width() / 2, size.height() / 2);
    const QRect patchAt(clear.topLeft() - QPoint(3, 3), QSize(40, 20));
    QImage patch(patchAt.size(), QImage::Format_RGB32);
    patch.fill(QColor(10, 200, 30));
    frozen.server->paintInto(window.id(), QRegion(0, 0, size.width(), size.height()) - clear, 0.32);
    frozen.server->paintInto(window.id(), QRegion(clear), 0);
    frozen.server->putPatch(window.id(), patch, patchAt.topLeft());

    QImage expected = paintedDarker(picture, 0.32);
    {
        QPainter painter(&expected);
        painter.drawImage(clear.topLeft(), picture.copy(clear));
        painter.drawImage(patchAt.topLeft(), patch);
    }
    const bool shown =
        QTest::qWaitFor([&] { return firstDifference(screenNow(), expected, 1).isEmpty(); }, 5000);
    EXPECT_TRUE(shown) << firstDifference(screenNow(), expected, 1).toStdString();
}

TEST_F(X11FrozenScreenTest, OnlyAWindowOfThePicturesSizeAndDepthFitsIt) {
    const FrozenDisplayPicture frozen = screen_->freezeDisplay(display_, 1, {});
    ASSERT_NE(frozen.server, nullptr);
    BareWindow smaller(*x_, QRect(0, 0, 200, 100));
    EXPECT_FALSE(frozen.server->fitsWindow(smaller.id()));
    EXPECT_FALSE(frozen.server->fitsWindow(0x7ffffff0u)) << "no such window";
}

// A picture that leaves this process's windows out is composed in the
// process as before: the server's copy of the screen would show them.
TEST_F(X11FrozenScreenTest, APictureLeavingOwnWindowsOutIsNotKeptOnTheServer) {
    WindowExclusion exclusion;
    exclusion.ownProcess = true;
    const FrozenDisplayPicture frozen = screen_->freezeDisplay(display_, 1, exclusion);
    EXPECT_EQ(frozen.server, nullptr);
    const QPoint inside = ramp_.mapToGlobal(QPoint(300, 200));
    EXPECT_NE(frozen.image.pixel(inside), ramp_.grab().toImage().pixel(300, 200))
        << "the ramp is left out";
}

// The memory files this application made that process `pid` maps, by inode,
// with their sizes.
std::map<QString, std::uint64_t> memoryFilesMappedBy(pid_t pid) {
    QFile file(QStringLiteral("/proc/%1/maps").arg(pid));
    std::map<QString, std::uint64_t> out;
    if (!file.open(QIODevice::ReadOnly)) {
        return out;
    }
    // Read whole: the file's size says 0.
    for (const QByteArray& line : file.readAll().split('\n')) {
        // start-end perms offset device inode path
        if (!line.contains("/memfd:klipta-x11-shm")) {
            continue;
        }
        const QList<QByteArray> fields = line.simplified().split(' ');
        const QList<QByteArray> range = fields[0].split('-');
        out[QStringLiteral("memfd:") + QString::fromLatin1(fields[4])] +=
            range[1].toULongLong(nullptr, 16) - range[0].toULongLong(nullptr, 16);
    }
    return out;
}

// The shared-memory segments this process made that still exist, System V
// segments and memory files alike: their sizes and how many processes map
// them (this one, the X server `server`). A System V segment marked for
// removal, like a memory file, goes with its last detach.
struct SegmentUse {
    std::uint64_t size = 0;
    int attached = 0;
};
std::map<QString, SegmentUse> segmentsOfThisProcess(pid_t server) {
    std::map<QString, SegmentUse> out;
    QFile file(QStringLiteral("/proc/sysvipc/shm"));
    if (file.open(QIODevice::ReadOnly)) {
        file.readLine();  // the header
        while (!file.atEnd()) {
            // key shmid perms size cpid lpid nattch ...
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() > 6 && fields[4].toLongLong() == ::getpid()) {
                out[QStringLiteral("shm:") + QString::fromLatin1(fields[1])] =
                    SegmentUse{fields[3].toULongLong(), fields[6].toInt()};
            }
        }
    }
    for (const pid_t pid : {::getpid(), server}) {
        for (const auto& [id, size] : memoryFilesMappedBy(pid)) {
            out[id].size = size;
            ++out[id].attached;
        }
    }
    return out;
}

// A frozen screen of its own connection, whose pixmaps on the server are
// counted through the X-Resource extension.
class FrozenScreenOfItsOwn {
public:
    FrozenScreenOfItsOwn(std::chrono::milliseconds idleLifetime, bool sharedPixmaps,
                         bool passDescriptors, bool opaqueOnTheServer = true)
        : x_(XcbConnection::open()),
          reader_(x_, {.passDescriptors = passDescriptors}),
          frozen_(X11FrozenScreen::open(x_, {.idleLifetime = idleLifetime,
                                             .useSharedPixmaps = sharedPixmaps,
                                             .opaqueOnTheServer = opaqueOnTheServer,
                                             .passDescriptors = passDescriptors})),
          marker_(*x_, QRect(0, 0, 1, 1)) {}

    X11FrozenScreen* operator->() const { return frozen_.get(); }
    X11FrozenScreen::Frozen freeze(const QRect& area) { return frozen_->freeze(area, reader_); }
    void close() { frozen_.reset(); }

    // What the connection's pixmaps hold of the server's memory.
    std::uint64_t pixmapBytes() const {
        xcb_connection_t* c = x_->get();
        XcbReply<xcb_res_query_client_pixmap_bytes_reply_t> reply(
            xcb_res_query_client_pixmap_bytes_reply(
                c, xcb_res_query_client_pixmap_bytes(c, marker_.id()), nullptr));
        return reply ? (std::uint64_t(reply->bytes_overflow) << 32) | reply->bytes : ~0ull;
    }

private:
    std::shared_ptr<XcbConnection> x_;
    X11PixelReader reader_;
    std::unique_ptr<X11FrozenScreen> frozen_;
    BareWindow marker_;  // names the connection to the extension
};

// Where a picture's pixmaps live: in the server's own memory, or in a segment
// of this process, a memory file or a System V segment (Xvfb offers both).
enum class Pixmaps { Server, MemoryFile, SystemV };

// Each case runs with each kind of pixmaps.
class X11FrozenScreenPixmapsTest : public X11FrozenScreenTest,
                                   public ::testing::WithParamInterface<Pixmaps> {
protected:
    bool shared() const { return GetParam() != Pixmaps::Server; }
    QRect area() const { return QRect(QPoint(0, 0), screenNow_.size()); }
    // A picture's screen-sized pixmap.
    std::uint64_t pictureBytes() const {
        return std::uint64_t(screenNow_.width()) * screenNow_.height() * 4;
    }
    // The segments of this process that hold a picture's pixmap, by id, with
    // how many processes attach them.
    std::map<QString, int> pictureSegments() const {
        std::map<QString, int> out;
        for (const auto& [id, use] : segmentsOfThisProcess(test::serverPid(*x_))) {
            if (use.size == pictureBytes()) {
                out[id] = use.attached;
            }
        }
        return out;
    }
    // A frozen screen with this case's kind of pixmaps, checked to use them.
    std::unique_ptr<FrozenScreenOfItsOwn> frozenScreen(std::chrono::milliseconds idleLifetime) {
        auto frozen = std::make_unique<FrozenScreenOfItsOwn>(idleLifetime, shared(),
                                                             GetParam() != Pixmaps::SystemV);
        if (frozen->operator->() == nullptr) {
            ADD_FAILURE() << "no Render";
            return nullptr;
        }
        EXPECT_EQ((*frozen)->usesSharedPixmaps(), shared());
        return frozen;
    }
    // Paints `server`'s picture undarkened into a new window and waits until
    // the screen is `expected`.
    bool showsOnScreen(const FrozenServerPicture& server, const QImage& expected) {
        BareWindow window(*x_, area());
        showIn(window, server, area().size(), 0);
        return QTest::qWaitFor([&] { return screenNow() == expected; }, 5000);
    }

    void SetUp() override {
        X11FrozenScreenTest::SetUp();
        screenNow_ = screenNow();
    }

    QImage screenNow_;
};

// The picture's pixels are the screen's, each with its alpha byte set: a
// depth-24 pixel's top byte is whatever was last written there (Xvfb leaves
// it 0), and the image is read as premultiplied ARGB, where alpha 0 would
// make every pixel transparent. Either the server sets it on its copy, or
// this process does after it.
TEST_P(X11FrozenScreenPixmapsTest, ThePictureIsTheScreenWithEveryPixelOpaque) {
    for (const bool onTheServer : {true, false}) {
        SCOPED_TRACE(onTheServer ? "alpha set by the server" : "alpha set here");
        FrozenScreenOfItsOwn frozen(std::chrono::minutes(1), shared(),
                                    GetParam() != Pixmaps::SystemV, onTheServer);
        ASSERT_NE(frozen.operator->(), nullptr);
        // Twice: a fresh surface, then the one put aside.
        for (int round = 0; round < 2; ++round) {
            const X11FrozenScreen::Frozen picture = frozen.freeze(area());
            const QImage& image = picture.image;
            ASSERT_EQ(image.size(), screenNow_.size());
            if (shared()) {
                // Handed out with its pages in this process: reading it here
                // takes no fault per page.
                EXPECT_GE(residentBytesOfMappingAt(image.constBits()), qint64(pictureBytes()))
                    << "round " << round;
            }
            QString translucent;
            for (int y = 0; y < image.height() && translucent.isEmpty(); ++y) {
                const auto* line = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
                for (int x = 0; x < image.width(); ++x) {
                    if ((line[x] >> 24) != 0xff) {
                        translucent =
                            QStringLiteral("(%1, %2): %3").arg(x).arg(y).arg(line[x], 8, 16);
                        break;
                    }
                }
            }
            EXPECT_TRUE(translucent.isEmpty())
                << "round " << round << ": " << translucent.toStdString();
            const QString difference =
                firstDifference(image.convertToFormat(QImage::Format_RGB32), screenNow_);
            EXPECT_TRUE(difference.isEmpty())
                << "round " << round << ": " << difference.toStdString();
        }
    }
}

TEST_P(X11FrozenScreenPixmapsTest, APictureGonePutsItsPixmapsAsideForTheNextFreeze) {
    const auto own = frozenScreen(std::chrono::minutes(1));
    ASSERT_NE(own, nullptr);
    FrozenScreenOfItsOwn& frozen = *own;
    const std::uint64_t before = frozen.pixmapBytes();
    {
        const X11FrozenScreen::Frozen first = frozen.freeze(area());
        EXPECT_EQ(frozen.pixmapBytes(), before + pictureBytes());
    }
    EXPECT_EQ(frozen->idleSurfaces(), 1);
    EXPECT_EQ(frozen.pixmapBytes(), before + pictureBytes()) << "kept on the server";

    // The next freeze takes them and holds the screen of its own moment,
    // not the one the pixmaps held before.
    ramp_.hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screenNow() != screenNow_; }, 5000));
    const QImage changed = screenNow();
    const X11FrozenScreen::Frozen second = frozen.freeze(area());
    EXPECT_EQ(frozen->idleSurfaces(), 0);
    EXPECT_EQ(frozen.pixmapBytes(), before + pictureBytes()) << "no fresh pixmaps";
    EXPECT_EQ(second.image.convertToFormat(QImage::Format_RGB32), changed);
    ramp_.show();
    ramp_.raise();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screenNow() != changed; }, 5000));
    EXPECT_TRUE(showsOnScreen(*second.server, changed));
}

// Two pictures alive at once (an overlay's and a cover's, or two displays)
// never share pixmaps; a picture that outlives the frozen screen still frees
// its own.
TEST_P(X11FrozenScreenPixmapsTest, PicturesAliveTogetherKeepTheirOwnPixmaps) {
    const auto own = frozenScreen(std::chrono::minutes(1));
    ASSERT_NE(own, nullptr);
    FrozenScreenOfItsOwn& frozen = *own;
    const std::uint64_t before = frozen.pixmapBytes();
    { const X11FrozenScreen::Frozen spare = frozen.freeze(area()); }
    const X11FrozenScreen::Frozen first = frozen.freeze(area());
    ramp_.hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screenNow() != screenNow_; }, 5000));
    auto second = std::make_unique<X11FrozenScreen::Frozen>(frozen.freeze(area()));
    EXPECT_EQ(frozen.pixmapBytes(), before + 2 * pictureBytes());
    EXPECT_NE(second->image.convertToFormat(QImage::Format_RGB32),
              first.image.convertToFormat(QImage::Format_RGB32));
    frozen.close();
    EXPECT_EQ(frozen.pixmapBytes(), before + 2 * pictureBytes()) << "both pictures are alive";
    second.reset();
    EXPECT_EQ(frozen.pixmapBytes(), before + pictureBytes()) << "freed, not kept";
    // Against what it froze, not the screen at set-up: the window manager may
    // have repainted a frame (focus) in between.
    EXPECT_TRUE(showsOnScreen(*first.server, first.image.convertToFormat(QImage::Format_RGB32)))
        << "the first picture is intact";
}

TEST_P(X11FrozenScreenPixmapsTest, PixmapsUnusedForTheIdleLifetimeAreFreed) {
    const auto own = frozenScreen(std::chrono::milliseconds(50));
    ASSERT_NE(own, nullptr);
    FrozenScreenOfItsOwn& frozen = *own;
    const std::uint64_t before = frozen.pixmapBytes();
    for (int round = 0; round < 2; ++round) {  // the shelf's thread ends and starts again
        {
            const X11FrozenScreen::Frozen picture = frozen.freeze(area());
            // Shared: one segment for the picture, attached here and by the server.
            const std::map<QString, int> segments = pictureSegments();
            EXPECT_EQ(segments.size(), shared() ? 1u : 0u) << "round " << round;
            for (const auto& [id, attached] : segments) {
                EXPECT_EQ(attached, 2) << "segment " << id.toStdString();
            }
        }
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return frozen->idleSurfaces() == 0 && frozen.pixmapBytes() == before; }, 5000))
            << "round " << round << ": " << frozen.pixmapBytes() - before << " bytes left";
        EXPECT_TRUE(QTest::qWaitFor([&] { return pictureSegments().empty(); }, 5000))
            << "round " << round << ": the segment is still held";
    }
}

// Shared, the image lends the picture's memory: a later freeze must not
// take the pixmaps while the image is alive, even once the picture went.
TEST_P(X11FrozenScreenPixmapsTest, AnImageKeptAfterItsPictureWentIsNotOverwritten) {
    const auto own = frozenScreen(std::chrono::minutes(1));
    ASSERT_NE(own, nullptr);
    FrozenScreenOfItsOwn& frozen = *own;
    QImage kept;
    {
        const X11FrozenScreen::Frozen first = frozen.freeze(area());
        kept = first.image;
    }
    // The server's own pixmaps: the image is a read of them, theirs go back.
    EXPECT_EQ(frozen->idleSurfaces(), shared() ? 0 : 1);
    const QImage keptPixels = kept.copy();
    ramp_.hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screenNow() != screenNow_; }, 5000));
    const QImage changed = screenNow();
    const X11FrozenScreen::Frozen second = frozen.freeze(area());
    EXPECT_EQ(second.image.convertToFormat(QImage::Format_RGB32), changed);
    EXPECT_EQ(kept, keptPixels) << "overwritten by the next freeze";
    if (shared()) {
        kept = QImage();
        EXPECT_EQ(frozen->idleSurfaces(), 1) << "back on the shelf with the image";
    }
}

// Once a picture painted into a window is freed, the server keeps no part of
// it: the window holds nothing of the picture after the paint.
TEST_P(X11FrozenScreenPixmapsTest, TheServerKeepsNoSegmentOfAPicturePaintedIntoAWindow) {
    if (!shared()) {
        GTEST_SKIP() << "only shared pixmaps have segments to see";
    }
    const auto own = frozenScreen(std::chrono::minutes(1));
    ASSERT_NE(own, nullptr);
    BareWindow window(*x_, area());
    {
        const X11FrozenScreen::Frozen picture = own->freeze(area());
        showIn(window, *picture.server, area().size(), 0);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return screenNow() == picture.image.convertToFormat(QImage::Format_RGB32); },
            5000));
    }
    EXPECT_EQ(pictureSegments().size(), 1u) << "on the shelf";
    own->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return pictureSegments().empty(); }, 5000))
        << "the server keeps the segment";
}

INSTANTIATE_TEST_SUITE_P(Pixmaps, X11FrozenScreenPixmapsTest,
                         ::testing::Values(Pixmaps::Server, Pixmaps::MemoryFile, Pixmaps::SystemV),
                         [](const ::testing::TestParamInfo<Pixmaps>& info) {
                             switch (info.param) {
                                 case Pixmaps::Server:
                                     return "ServerPixmaps";
                                 case Pixmaps::MemoryFile:
                                     return "SharedPixmaps";
                                 case Pixmaps::SystemV:
                                     return "SystemVPixmaps";
                             }
                             return "";
                         });

}  // namespace
}  // namespace klipta
