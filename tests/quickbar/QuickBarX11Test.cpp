#include <xcb/xtest.h>

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "QuickBarTestSupport.h"
#include "platform/GlobalInputMonitor.h"
#include "platform/X11ActiveWindow.h"
#include "platform/X11TaskbarHint.h"
#include "quickbar/FloatingQuickBarController.h"
#include "support/WindowManagerSync.h"
#include "support/XTestKeyboard.h"

namespace klipta {
namespace {

// The quick bar on a real X server with a window manager: real focus, real
// presses anywhere on the desktop, real timers.
class QuickBarX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(input.isReady());
        active = X11ActiveWindow::open();
        ASSERT_NE(active, nullptr);
        QuickBarEnvironment environment;
        environment.scheduler = &scheduler;
        environment.visibleFrameNear = [](std::optional<QPointF>) -> std::optional<QRectF> {
            return QRectF(QGuiApplication::primaryScreen()->availableGeometry());
        };
        environment.pointerLocation = [] { return QPointF(QCursor::pos()); };
        environment.requestActivation = [this](QWidget* window) {
            active->requestActivation(static_cast<quint32>(window->winId()));
        };
        environment.keepOutOfTaskbar = [](QWidget* window) {
            requestSkipTaskbar(static_cast<quint32>(window->winId()));
        };
        auto monitor = std::make_unique<X11GlobalInputMonitor>();
        globalButtons =
            std::make_unique<QSignalSpy>(monitor.get(), &GlobalInputMonitor::buttonPressed);
        environment.inputMonitor = std::move(monitor);
        environment.gallery.clipboard = clipboard.get();
        bar = std::make_unique<FloatingQuickBarController>(*settings.preferences,
                                                           std::move(environment));
        QObject::connect(bar.get(), &QuickBarController::captureRequested,
                         [this](CaptureMode) { ++captures; });
    }

    bool panelIsActive() {
        return bar->panel() != nullptr && bar->panel()->isActiveWindow() &&
               active->activeWindow() == bar->panel()->winId();
    }

    QList<xcb_atom_t> netWmState(WId window) {
        XcbConnection& x = input.connection();
        const auto cookie = xcb_get_property(x.get(), 0, static_cast<xcb_window_t>(window),
                                             x.atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 32);
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(x.get(), cookie, nullptr));
        QList<xcb_atom_t> atoms;
        if (reply && reply->format == 32) {
            const auto* values =
                static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
            const int n = xcb_get_property_value_length(reply.get()) / 4;
            for (int i = 0; i < n; ++i) {
                atoms << values[i];
            }
        }
        return atoms;
    }

    void movePointer(const QPoint& global) {
        const QPoint physical = global * qApp->devicePixelRatio();
        xcb_test_fake_input(input.connection().get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME,
                            input.connection().root(), static_cast<int16_t>(physical.x()),
                            static_cast<int16_t>(physical.y()), 0);
        input.sync();
    }

    // Waits until the desktop-wide monitor has seen the presses of `buttons`
    // (and forgets them).
    bool monitorSaw(std::initializer_list<int> buttons) {
        QList<int> expected(buttons);
        const bool seen = QTest::qWaitFor(
            [&] {
                while (!globalButtons->isEmpty()) {
                    expected.removeOne(globalButtons->takeFirst().at(0).toInt());
                }
                return expected.isEmpty();
            },
            5000);
        return seen;
    }

    // Everything that the input so far may lead to has happened: the window
    // manager's focus changes have reached the application, and what the bar
    // scheduled in answer (a focus-loss check, a hide) has run.
    bool settled() {
        return test::syncWithWindowManager() &&
               QTest::qWaitFor([&] { return scheduler.isIdle(); }, 5000);
    }

    void click(int button) {
        xcb_connection_t* c = input.connection().get();
        xcb_test_fake_input(c, XCB_BUTTON_PRESS, static_cast<uint8_t>(button), XCB_CURRENT_TIME,
                            XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c, XCB_BUTTON_RELEASE, static_cast<uint8_t>(button), XCB_CURRENT_TIME,
                            XCB_NONE, 0, 0, 0);
        input.sync();
    }

    test::XTestKeyboard input;
    test::TrackedQtScheduler scheduler;
    std::unique_ptr<QSignalSpy> globalButtons;
    std::unique_ptr<X11ActiveWindow> active;
    test::TestPreferences settings;
    test::FakePasteboard board;
    std::unique_ptr<ScreenshotClipboard> clipboard = board.make();
    int captures = 0;
    std::unique_ptr<FloatingQuickBarController> bar;
};

TEST_F(QuickBarX11Test, TakesTheKeyboardAndStaysOutOfTheTaskbar) {
    bar->show(std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panelIsActive(); }, 5000))
        << "the bar has the keyboard focus";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<xcb_atom_t> states = netWmState(bar->panel()->winId());
            return states.contains(input.connection().atom("_NET_WM_STATE_SKIP_TASKBAR")) &&
                   states.contains(input.connection().atom("_NET_WM_STATE_ABOVE"));
        },
        5000))
        << "kept on top and out of the taskbar";

    input.chord({}, 0xff53);  // Right
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bar->viewModel().focusedItem() == QuickBarItem::captureRegion; }, 5000));
    input.chord({}, 0xff0d);  // Return: the region capture
    ASSERT_TRUE(QTest::qWaitFor([&] { return captures == 1; }, 5000));
    EXPECT_FALSE(bar->isPanelVisible());
}

TEST_F(QuickBarX11Test, AClickElsewhereHidesItButAWheelNotchDoesNot) {
    bar->show(std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panelIsActive(); }, 5000));
    // The window manager focuses the bar before it has finished framing it;
    // until its last word on the frame, the frame Qt reports can be far off
    // the bar (at the screen's corner, under load).
    ASSERT_TRUE(test::syncWithWindowManager());
    const QRect frame = bar->panel()->frameGeometry();
    movePointer(QPoint(frame.left() - 40, frame.bottom() + 60));
    click(4);
    click(5);
    ASSERT_TRUE(monitorSaw({4, 5}));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(bar->isPanelVisible()) << "scrolling elsewhere keeps the bar";

    // The settings button, at the right end: no drawer opens.
    movePointer(QPoint(frame.right() - 14 - 19, frame.center().y()));
    click(1);
    ASSERT_TRUE(monitorSaw({1}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bar->viewModel().focusedItem() == QuickBarItem::settings; }, 5000));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(bar->isPanelVisible()) << "a click on the bar keeps it";
    EXPECT_EQ(bar->viewModel().focusedItem(), QuickBarItem::settings);
    ASSERT_EQ(bar->panel()->frameGeometry(), frame);

    movePointer(QPoint(frame.left() - 40, frame.bottom() + 60));
    click(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bar->isPanelVisible(); }, 5000));
}

TEST_F(QuickBarX11Test, AnotherWindowTakingTheFocusHidesIt) {
    bar->show(std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panelIsActive(); }, 5000));
    QWidget other;
    other.setWindowTitle(QStringLiteral("other"));
    other.setGeometry(50, 50, 300, 200);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    // The window manager may ignore the first request for a window it has
    // just mapped: ask again until it takes.
    bool activated = false;
    for (int attempt = 0; attempt < 10 && !activated; ++attempt) {
        active->requestActivation(static_cast<quint32>(other.winId()));
        activated = QTest::qWaitFor([&] { return active->activeWindow() == other.winId(); }, 500);
    }
    ASSERT_TRUE(activated);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bar->isPanelVisible(); }, 5000));
}

TEST_F(QuickBarX11Test, OpenedFromAMenuItKeepsTheFocusOnceTheMenuCloses) {
    // The tray menu holds the pointer and keyboard while it is open; the
    // gallery it opens must not take their release for a click elsewhere or
    // a lost focus.
    QMenu menu;
    QAction* gallery = menu.addAction(QStringLiteral("已保存截图"));
    QObject::connect(gallery, &QAction::triggered, [&] { bar->show(QuickBarDrawer::gallery); });
    menu.popup(QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    movePointer(menu.mapToGlobal(menu.actionGeometry(gallery).center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu.activeAction() == gallery; }, 5000));
    click(1);

    ASSERT_TRUE(QTest::qWaitFor([&] { return panelIsActive(); }, 5000));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(bar->isPanelVisible());
    EXPECT_TRUE(panelIsActive());
    EXPECT_EQ(bar->panel()->height(), 453) << "with the gallery open";
}

}  // namespace
}  // namespace klipta
