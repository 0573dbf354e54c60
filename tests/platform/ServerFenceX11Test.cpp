#include <condition_variable>
#include <mutex>
#include <thread>

#include <QGuiApplication>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>

#include <gtest/gtest.h>

#include "platform/ServerFence.h"
#include "platform/XcbConnection.h"

namespace klipta {
namespace {

std::optional<QRgb> pixelAt(XcbConnection& x, xcb_drawable_t drawable, QPoint at) {
    const auto cookie =
        xcb_get_image(x.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<int16_t>(at.x()),
                      static_cast<int16_t>(at.y()), 1, 1, ~0u);
    XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(x.get(), cookie, nullptr));
    if (!reply || xcb_get_image_data_length(reply.get()) < 4) {
        return std::nullopt;
    }
    const uint8_t* data = xcb_get_image_data(reply.get());
    return qRgb(data[2], data[1], data[0]);
}

xcb_connection_t* toolkitConnection() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

// Holds every other client's requests while it lives: the server handles
// this connection's alone. Made once the server has taken the grab. Should
// this thread block on the server meanwhile, the grab ends by itself after a
// while, so that the case fails rather than hangs.
class ServerHeld {
public:
    explicit ServerHeld(XcbConnection& x) : x_(x) {
        xcb_grab_server(x.get());
        XcbReply<xcb_get_input_focus_reply_t> sync(
            xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
        watchdog_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (!ended_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; })) {
                ADD_FAILURE() << "the test blocked while it held the server";
                ungrab();
            }
        });
    }
    ~ServerHeld() { release(); }
    ServerHeld(const ServerHeld&) = delete;
    ServerHeld& operator=(const ServerHeld&) = delete;

    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        ended_.notify_all();
        if (watchdog_.joinable()) {
            watchdog_.join();
        }
        ungrab();
    }

private:
    void ungrab() {
        std::lock_guard lock(ungrabMutex_);
        if (!ungrabbed_) {
            ungrabbed_ = true;
            xcb_ungrab_server(x_.get());
            x_.flush();
        }
    }

    XcbConnection& x_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool released_ = false;
    std::mutex ungrabMutex_;
    bool ungrabbed_ = false;
    std::thread watchdog_;
};

// The answer comes only once the server has handled what the toolkit's
// connection sent before the question: while the server handles another
// client alone, a fill the toolkit sent is not on the window yet and no
// answer comes; once it goes on, the answer comes with the fill done. A
// context gone before its answer gets none.
TEST(ServerFenceX11Test, AnswersOnlyOnceTheServerHasHandledWhatWasSent) {
    auto x = XcbConnection::open();
    ASSERT_NE(x, nullptr) << "no X server";
    xcb_connection_t* toolkit = toolkitConnection();
    ASSERT_NE(toolkit, nullptr) << "the toolkit does not talk to the X server";
    const std::unique_ptr<ServerFence> fence = makeToolkitServerFence();

    // A window of the test's connection that the toolkit's fills.
    const xcb_window_t window = xcb_generate_id(x->get());
    const std::uint32_t values[] = {0x000000, 1};  // black background, override-redirect
    xcb_create_window(x->get(), XCB_COPY_FROM_PARENT, window, x->root(), 30, 40, 64, 48, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, x->screen()->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(x->get(), window);
    x->flush();
    const xcb_gcontext_t gc = xcb_generate_id(toolkit);
    xcb_create_gc(toolkit, gc, x->root(), 0, nullptr);
    QObject context;
    const xcb_rectangle_t all{0, 0, 64, 48};
    const QPoint middle(32, 24);

    for (const QRgb color : {qRgb(200, 30, 60), qRgb(20, 160, 90), qRgb(10, 20, 240)}) {
        ServerHeld held(*x);
        const std::uint32_t foreground = color & 0xffffff;
        xcb_change_gc(toolkit, gc, XCB_GC_FOREGROUND, &foreground);
        xcb_poly_fill_rectangle(toolkit, window, gc, 1, &all);
        xcb_flush(toolkit);
        std::optional<QRgb> seen;
        bool answered = false;
        fence->afterSentRequests(&context, [&] {
            answered = true;
            seen = pixelAt(*x, window, middle);
        });
        EXPECT_FALSE(answered) << "never from inside the call";
        QTest::qWait(150);
        EXPECT_FALSE(answered) << "answered while the server has not handled the fill";
        EXPECT_NE(pixelAt(*x, window, middle), color) << "the server handled the fill already";

        held.release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 5000));
        EXPECT_EQ(seen, color) << "answered before the fill was done";
    }

    bool late = false;
    {
        QObject gone;
        fence->afterSentRequests(&gone, [&] { late = true; });
    }
    // Answers come in order: once a later one is in, the gone one's was due.
    bool after = false;
    fence->afterSentRequests(&context, [&] { after = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return after; }));
    EXPECT_FALSE(late);

    xcb_free_gc(toolkit, gc);
    xcb_flush(toolkit);
    xcb_destroy_window(x->get(), window);
    x->flush();
}

// A server that keeps the toolkit's requests too long is not waited for: the
// answer comes anyway, later, and in order.
TEST(ServerFenceX11Test, GivesUpOnAServerThatKeepsItsRequests) {
    auto x = XcbConnection::open();
    ASSERT_NE(x, nullptr) << "no X server";
    const std::unique_ptr<ServerFence> fence = makeToolkitServerFence();
    QObject context;
    std::vector<int> answers;
    {
        ServerHeld held(*x);
        fence->afterSentRequests(&context, [&] { answers.push_back(1); });
        fence->afterSentRequests(&context, [&] { answers.push_back(2); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answers.size() == 2; }, 5000));
    }
    EXPECT_EQ(answers, (std::vector<int>{1, 2}));
    // The server's own answers, once it goes on, call nothing twice.
    bool after = false;
    fence->afterSentRequests(&context, [&] { after = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return after; }));
    EXPECT_EQ(answers.size(), 2u);
}

}  // namespace
}  // namespace klipta
