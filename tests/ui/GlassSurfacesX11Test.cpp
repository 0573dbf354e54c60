#include <optional>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/CompositingManager.h"
#include "platform/XcbConnection.h"
#include "ui/GlassPanel.h"
#include "ui/WindowDragArea.h"

namespace klipta {
namespace {

// What the X server knows of a window, read from a connection of its own.
class ServerView {
public:
    ServerView() : x_(XcbConnection::open()) {}

    bool isReady() const { return x_ != nullptr; }

    int depth(xcb_window_t window) {
        XcbReply<xcb_get_geometry_reply_t> g(
            xcb_get_geometry_reply(x_->get(), xcb_get_geometry(x_->get(), window), nullptr));
        return g ? g->depth : -1;
    }

    // Where the server has the window's origin, in root coordinates.
    std::optional<QPoint> origin(xcb_window_t window) {
        XcbReply<xcb_translate_coordinates_reply_t> r(xcb_translate_coordinates_reply(
            x_->get(), xcb_translate_coordinates(x_->get(), window, x_->root(), 0, 0), nullptr));
        if (!r) {
            return std::nullopt;
        }
        return QPoint(r->dst_x, r->dst_y);
    }

    // The bounding shape as rectangles; empty when the window has none.
    QRegion boundingShape(xcb_window_t window) {
        XcbReply<xcb_shape_query_extents_reply_t> extents(xcb_shape_query_extents_reply(
            x_->get(), xcb_shape_query_extents(x_->get(), window), nullptr));
        if (!extents || !extents->bounding_shaped) {
            return QRegion();
        }
        XcbReply<xcb_shape_get_rectangles_reply_t> reply(xcb_shape_get_rectangles_reply(
            x_->get(), xcb_shape_get_rectangles(x_->get(), window, XCB_SHAPE_SK_BOUNDING),
            nullptr));
        QRegion region;
        if (!reply) {
            return region;
        }
        const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(reply.get());
        const int n = xcb_shape_get_rectangles_rectangles_length(reply.get());
        for (int i = 0; i < n; ++i) {
            region += QRect(r[i].x, r[i].y, r[i].width, r[i].height);
        }
        return region;
    }

    bool compositorOwnsItsSelection() {
        const QByteArray name = compositingManagerSelection(0);
        const xcb_atom_t atom = x_->atom(name);
        XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
            x_->get(), xcb_get_selection_owner(x_->get(), atom), nullptr));
        return owner && owner->owner != XCB_WINDOW_NONE;
    }

    // The pointer, as a person would move it.
    void moveTo(QPoint p) {
        xcb_test_fake_input(x_->get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x_->root(),
                            static_cast<int16_t>(p.x()), static_cast<int16_t>(p.y()), 0);
        sync();
    }
    void button(bool down) {
        xcb_test_fake_input(x_->get(), down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1,
                            XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }

    // From now on, note when another client's grab takes the pointer away
    // from `window` (a leave in grab mode), as a window manager does when it
    // starts to move the window.
    void watchForGrabs(xcb_window_t window) {
        const uint32_t mask = XCB_EVENT_MASK_LEAVE_WINDOW;
        xcb_change_window_attributes(x_->get(), window, XCB_CW_EVENT_MASK, &mask);
        sync();
        while (xcb_generic_event_t* event = xcb_poll_for_event(x_->get())) {
            std::free(event);
        }
        grabbedAway_ = false;
    }
    bool pointerGrabbedAway() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(x_->get())) {
            if ((event->response_type & 0x7f) == XCB_LEAVE_NOTIFY &&
                reinterpret_cast<xcb_leave_notify_event_t*>(event)->mode == XCB_NOTIFY_MODE_GRAB) {
                grabbedAway_ = true;
            }
            std::free(event);
        }
        return grabbedAway_;
    }

    // True when no client holds the pointer (no drag, no window manager move).
    bool pointerIsFree() {
        XcbReply<xcb_grab_pointer_reply_t> grab(xcb_grab_pointer_reply(
            x_->get(),
            xcb_grab_pointer(x_->get(), 0, x_->root(), 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                             XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
            nullptr));
        if (!grab || grab->status != XCB_GRAB_STATUS_SUCCESS) {
            return false;
        }
        xcb_ungrab_pointer(x_->get(), XCB_CURRENT_TIME);
        sync();
        return true;
    }

private:
    bool grabbedAway_ = false;

    void sync() {
        XcbReply<xcb_get_input_focus_reply_t> r(
            xcb_get_input_focus_reply(x_->get(), xcb_get_input_focus(x_->get()), nullptr));
    }

    std::unique_ptr<XcbConnection> x_;
};

TEST(GlassPanelX11Test, WithoutACompositorThePanelWindowIsOpaqueAndShapedToItsCorners) {
    ServerView server;
    ASSERT_TRUE(server.isReady());
    ASSERT_FALSE(server.compositorOwnsItsSelection()) << "a compositing manager runs";

    GlassPanel panel(18, nullptr, Qt::Tool);
    panel.resize(240, 140);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_FALSE(compositingManagerRunning());
    EXPECT_FALSE(panel.isTranslucent());

    const xcb_window_t window = static_cast<xcb_window_t>(panel.winId());
    EXPECT_EQ(server.depth(window), 24);
    const QRegion shape = server.boundingShape(window);
    ASSERT_FALSE(shape.isEmpty()) << "the window has no shape";
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));
    EXPECT_FALSE(shape.contains(QPoint(239, 139)));
    EXPECT_FALSE(shape.contains(QPoint(239, 0)));
    EXPECT_TRUE(shape.contains(QPoint(120, 70)));
    EXPECT_TRUE(shape.contains(QPoint(120, 0)));
    EXPECT_TRUE(shape.contains(QPoint(0, 70)));
}

TEST(GlassPanelX11Test, UnderACompositorThePanelWindowIsTranslucentAndUnshaped) {
    const QString picom = QStandardPaths::findExecutable(QStringLiteral("picom"));
    if (picom.isEmpty()) {
        GTEST_SKIP() << "picom is not installed";
    }
    ServerView server;
    ASSERT_TRUE(server.isReady());
    QProcess compositor;
    compositor.start(picom, {QStringLiteral("--backend"), QStringLiteral("xrender"),
                             QStringLiteral("--config"), QStringLiteral("/dev/null")});
    ASSERT_TRUE(compositor.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.compositorOwnsItsSelection(); }, 10000))
        << compositor.readAllStandardError().toStdString();

    {
        GlassPanel panel(18, nullptr, Qt::Tool);
        panel.resize(240, 140);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        EXPECT_TRUE(panel.isTranslucent());
        const xcb_window_t window = static_cast<xcb_window_t>(panel.winId());
        EXPECT_EQ(server.depth(window), 32);
        EXPECT_TRUE(server.boundingShape(window).isEmpty());
    }

    compositor.terminate();
    ASSERT_TRUE(compositor.waitForFinished(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.compositorOwnsItsSelection(); }, 5000));

    // A window made while the compositor ran, shown again after it stopped,
    // takes the masked form.
    GlassPanel later(18, nullptr, Qt::Tool);
    later.resize(100, 100);
    later.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&later));
    EXPECT_FALSE(later.isTranslucent());
    EXPECT_FALSE(server.boundingShape(static_cast<xcb_window_t>(later.winId())).isEmpty());
}

// A drag in the area moves the window: the window manager moves a window it
// manages, the area itself one the manager does not know (an
// override-redirect banner).
TEST(WindowDragAreaX11Test, PressingAndDraggingMovesTheWindow) {
    ServerView server;
    ASSERT_TRUE(server.isReady());
    for (Qt::WindowFlags flags : {Qt::WindowFlags(Qt::Tool), Qt::WindowFlags(Qt::ToolTip)}) {
        // Away from where the panel will be, so that no enter report is left
        // over from an earlier place of the pointer.
        server.moveTo(QPoint(5, 5));
        GlassPanel panel(12, nullptr, flags);
        auto* area = new WindowDragArea(&panel);
        area->setGeometry(0, 0, 300, 40);
        bool hovered = false;
        QObject::connect(area, &WindowDragArea::hoverChanged,
                         [&](bool inside) { hovered = inside; });
        panel.resize(300, 160);
        panel.move(200, 200);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        // Wherever the window manager placed it first.
        panel.move(200, 200);
        // Qt reports a new position at once, before the server has moved the
        // window: a press sent earlier would land on whatever was there. (Ask
        // the QWindow: for a tool tip, Qt 6.4 replaces the native window after
        // QWidget::winId() first named it.)
        const xcb_window_t window = static_cast<xcb_window_t>(panel.windowHandle()->winId());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return panel.pos() == QPoint(200, 200) && server.origin(window) == QPoint(200, 200);
            },
            10000))
            << flags << " " << panel.x() << "," << panel.y();
        const QPoint start = panel.geometry().topLeft();

        const QPoint grip = area->mapToGlobal(QPoint(150, 20));
        hovered = false;
        server.moveTo(grip);
        EXPECT_TRUE(QTest::qWaitFor([&] { return hovered; }, 2000)) << flags;
        const bool managed = flags == Qt::Tool;
        if (managed) {
            server.watchForGrabs(window);
        }
        server.button(true);
        if (managed) {
            // The window manager follows the pointer from when it takes it;
            // motion before that (possible on a busy machine) would be lost.
            ASSERT_TRUE(QTest::qWaitFor([&] { return server.pointerGrabbedAway(); }, 10000))
                << "the window manager did not start a move";
        }
        for (int step = 1; step <= 10; ++step) {
            server.moveTo(grip + QPoint(12 * step, 6 * step));
            QTest::qWait(20);
        }
        server.button(false);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return panel.geometry().topLeft() == start + QPoint(120, 60); }, 10000))
            << "flags " << flags << ": at " << panel.geometry().x() << "," << panel.geometry().y()
            << " from " << start.x() << "," << start.y();
        // Letting go ended the move: once nobody holds the pointer, moving it
        // leaves the window where it is.
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.pointerIsFree(); }, 10000)) << flags;
        server.moveTo(QPoint(5, 5));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !hovered; }, 2000));
        EXPECT_EQ(panel.geometry().topLeft(), start + QPoint(120, 60)) << flags;
    }
}

}  // namespace
}  // namespace klipta
