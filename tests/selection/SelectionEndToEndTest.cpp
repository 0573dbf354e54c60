// The selection overlay in the running application, driven through XTest as a
// person would: the real shortcut, pointer and keys on a real X server.

#include <vector>
#include <xcb/res.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/X11ActiveWindow.h"
#include "platform/X11WindowOwners.h"
#include "platform/XcbConnection.h"
#include "support/LaunchedApp.h"
#include "support/OverlayWindows.h"
#include "support/PatternWindow.h"
#include "support/SavedScreenshots.h"
#include "support/WindowManagerSync.h"
#include "support/XTestKeyboard.h"
#include "support/XTestPointer.h"

namespace klipta {
namespace {

using test::LaunchedApp;

constexpr xcb_keysym_t kA = 'a';
constexpr xcb_keysym_t kW = 'w';
constexpr xcb_keysym_t kX = 'x';
constexpr xcb_keysym_t kF = 'f';
constexpr xcb_keysym_t kZ = 'z';
constexpr xcb_keysym_t kLeft = 0xff51;
constexpr xcb_keysym_t kReturn = 0xff0d;

// A window whose every pixel says where it is: red grows to the right,
// green downwards, with a blue stripe every 16 pixels.
class PatternWindow : public QWidget {
public:
    explicit PatternWindow(QColor flat = QColor()) : flat_(flat) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::StrongFocus);
    }

    QList<int> keys;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (flat_.isValid()) {
            painter.fillRect(rect(), flat_);
            return;
        }
        painter.drawImage(0, 0, test::positionPattern(size()));
    }
    void keyPressEvent(QKeyEvent* event) override { keys << event->key(); }

private:
    QColor flat_;
};

using test::mappedOverlayWindows;

// What the pixmaps of every X connection of process `pid` hold of the
// server's memory, by the X-Resource extension's count.
std::uint64_t pixmapBytesOfProcess(XcbConnection& x, qint64 pid) {
    xcb_connection_t* c = x.get();
    XcbReply<xcb_res_query_clients_reply_t> clients(
        xcb_res_query_clients_reply(c, xcb_res_query_clients(c), nullptr));
    std::uint64_t bytes = 0;
    if (!clients) {
        return bytes;
    }
    // Any resource of a client names it; its resource base is one.
    std::vector<std::uint32_t> bases;
    std::vector<xcb_res_query_client_ids_cookie_t> asked;
    for (auto it = xcb_res_query_clients_clients_iterator(clients.get()); it.rem > 0;
         xcb_res_client_next(&it)) {
        bases.push_back(it.data->resource_base);
        asked.push_back(xres::askClientPID(c, it.data->resource_base));
    }
    for (std::size_t i = 0; i < bases.size(); ++i) {
        if (xres::takeClientPID(c, asked[i]) != pid) {
            continue;
        }
        XcbReply<xcb_res_query_client_pixmap_bytes_reply_t> reply(
            xcb_res_query_client_pixmap_bytes_reply(
                c, xcb_res_query_client_pixmap_bytes(c, bases[i]), nullptr));
        if (reply) {
            bytes += (std::uint64_t(reply->bytes_overflow) << 32) | reply->bytes;
        }
    }
    return bytes;
}

using test::savedScreenshots;

class SelectionEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(keyboard.isReady());
        ASSERT_TRUE(pointer.isReady());
        saveFolder = app.saveEveryCaptureAtOnce();
        QProcess& process = app.start(app.first());
        ASSERT_TRUE(process.waitForStarted(5000));
    }

    void shortcut(xcb_keysym_t key) {
        keyboard.chord({test::keysym::ControlL, test::keysym::AltL}, key);
    }

    void openOverlay(xcb_keysym_t key) {
        ASSERT_TRUE(test::openOverlayWithShortcut(keyboard, app.first().processId(), key));
    }

    // Presses the shortcut right after a capture whose file is there: the
    // application keeps the capture road busy until the save has reported
    // back and drops a press that comes meanwhile, which nothing on screen
    // shows. A press is sent again only while no overlay is up; one that was
    // taken holds the road until the capture it started has ended, and the
    // test ends none before it saw the overlay, so a repeat that arrives
    // meanwhile is refused.
    void openOverlayAfterACapture(xcb_keysym_t key) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 30000) {
            shortcut(key);
            if (QTest::qWaitFor([] { return mappedOverlayWindows() == 1; }, 2000)) {
                return;
            }
        }
        FAIL() << "the overlay did not come up";
    }

    void waitForOverlayGone() {
        ASSERT_TRUE(QTest::qWaitFor([] { return mappedOverlayWindows() == 0; }, 15000))
            << "the overlay did not go away";
    }

    QImage waitForScreenshot() {
        const QImage image = test::waitForTheOnlySavedScreenshot(saveFolder, 20000);
        EXPECT_FALSE(image.isNull()) << "no screenshot was saved";
        return image.convertToFormat(QImage::Format_RGB32);
    }

    static QImage screen() {
        return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
            QImage::Format_RGB32);
    }

    // Shows `window` at about `at` and waits until its picture is on screen.
    static void place(QWidget& window, QRect at) {
        window.setGeometry(at);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QImage drawn = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return screen().copy(QRect(window.mapToGlobal(QPoint(0, 0)), window.size())) ==
                       drawn;
            },
            10000))
            << "the window's picture did not reach the screen";
    }

    // The window manager may ignore the first request for a window it has
    // just mapped: ask again until it takes.
    void focus(QWidget& window) {
        auto x = X11ActiveWindow::open();
        bool active = false;
        for (int attempt = 0; attempt < 10 && !active; ++attempt) {
            x->requestActivation(static_cast<quint32>(window.winId()));
            active = QTest::qWaitFor([&] { return x->activeWindow() == window.winId(); }, 500);
        }
        ASSERT_TRUE(active);
    }

    test::XTestKeyboard keyboard;
    test::XTestPointer pointer;
    LaunchedApp app;
    QString saveFolder;
};

TEST_F(SelectionEndToEndTest, ADraggedRegionIsSavedAsItWasOnScreen) {
    PatternWindow pattern;
    place(pattern, QRect(200, 150, 700, 500));
    const QPoint origin = pattern.mapToGlobal(QPoint(0, 0));
    const QImage before = screen();

    pointer.moveTo(origin + QPoint(40, 40));
    openOverlay(kA);
    const QPoint from = origin + QPoint(57, 33);
    const QPoint to = origin + QPoint(318, 244);
    pointer.drag(from, to);

    const QImage saved = waitForScreenshot();
    waitForOverlayGone();
    const QRect dragged(from, QSize(to.x() - from.x(), to.y() - from.y()));
    ASSERT_EQ(saved.size(), dragged.size());
    EXPECT_EQ(saved, before.copy(dragged)) << "the saved file is the dragged area as it was";

    // Repeat region: the fixed frame comes up where the last region was and
    // Return takes it.
    for (const QString& file : savedScreenshots(saveFolder)) {
        QFile::remove(saveFolder + QLatin1Char('/') + file);
    }
    openOverlayAfterACapture(kZ);
    ASSERT_TRUE(QTest::qWaitFor(test::keyboardIsGrabbed, 10000)) << "the overlay takes keys";
    keyboard.chord({}, kReturn);
    EXPECT_EQ(waitForScreenshot(), before.copy(dragged));
}

TEST_F(SelectionEndToEndTest, WindowModePicksTheWindowUnderThePointer) {
    PatternWindow red(QColor(220, 30, 30));
    PatternWindow blue(QColor(30, 30, 220));
    place(red, QRect(100, 100, 400, 300));
    place(blue, QRect(700, 300, 360, 240));

    pointer.moveTo(red.mapToGlobal(QPoint(200, 150)));
    openOverlay(kW);
    pointer.moveTo(blue.mapToGlobal(QPoint(100, 100)));
    pointer.button(1, true);
    pointer.button(1, false);

    const QImage saved = waitForScreenshot();
    ASSERT_FALSE(saved.isNull());
    EXPECT_GE(saved.width(), blue.width());
    EXPECT_GE(saved.height(), blue.height());
    EXPECT_LT(saved.width(), blue.width() + 40) << "the blue window with its frame, no more";
    EXPECT_EQ(saved.pixelColor(saved.width() / 2, saved.height() / 2), QColor(30, 30, 220));
}

TEST_F(SelectionEndToEndTest, EscapeCancelsAndLeavesTheKeyboardToOtherClients) {
    PatternWindow recorder(QColor(240, 240, 240));
    place(recorder, QRect(300, 300, 400, 300));
    focus(recorder);

    openOverlay(kA);
    ASSERT_TRUE(QTest::qWaitFor(test::keyboardIsGrabbed, 10000));
    // Control and Alt went to the window before the shortcut was complete.
    ASSERT_TRUE(test::receiveEverythingSentSoFar());
    recorder.keys.clear();
    // While the overlay is up it holds the keyboard: nothing reaches the
    // window that has the focus.
    keyboard.chord({}, kX);
    ASSERT_TRUE(test::receiveEverythingSentSoFar());
    EXPECT_TRUE(recorder.keys.isEmpty());

    keyboard.chord({}, test::keysym::Escape);
    waitForOverlayGone();
    EXPECT_TRUE(savedScreenshots(saveFolder).isEmpty());

    // Every key of the overlay is free again.
    for (xcb_keysym_t key : {kX, test::keysym::Escape, kF, kLeft}) {
        keyboard.chord({}, key);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return recorder.keys.size() == 4; }, 5000));
    EXPECT_EQ(recorder.keys, (QList<int>{Qt::Key_X, Qt::Key_Escape, Qt::Key_F, Qt::Key_Left}));
}

// The warm-up after start leaves a frozen picture's screen-sized pixmap on
// the server, and the first overlay takes it instead of making a fresh one
// (whose memory is new to the server).
TEST_F(SelectionEndToEndTest, TheFirstOverlayFindsTheServersPixmapsWarmedUp) {
    auto x = XcbConnection::open();
    ASSERT_NE(x, nullptr);
    const std::uint64_t picture =
        std::uint64_t(x->screen()->width_in_pixels) * x->screen()->height_in_pixels * 4;
    const qint64 pid = app.first().processId();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pixmapBytesOfProcess(*x, pid) >= picture; }, 20000))
        << "no pixmaps warmed up: " << pixmapBytesOfProcess(*x, pid) << " bytes";
    const std::uint64_t warmed = pixmapBytesOfProcess(*x, pid);

    openOverlay(kA);
    EXPECT_LT(pixmapBytesOfProcess(*x, pid), warmed + picture / 2) << "a fresh pixmap was made";
    keyboard.chord({}, test::keysym::Escape);
    waitForOverlayGone();
}

}  // namespace
}  // namespace klipta
