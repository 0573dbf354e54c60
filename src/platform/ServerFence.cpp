#include "platform/ServerFence.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

namespace klipta {

namespace {

using namespace std::chrono_literals;

// A server that has not answered by then is not waited for any longer: what
// waited goes ahead and, at worst, waits in the toolkit as it would have.
constexpr auto kGiveUpAfter = 500ms;

void later(QObject* context, std::function<void()> done) {
    QMetaObject::invokeMethod(context, std::move(done), Qt::QueuedConnection);
}

// The answer is an event the server sends back to the toolkit's own
// connection: it handles one connection's requests in order, so the event
// leaves only once everything sent before it was handled, and it reaches the
// main thread through the toolkit's own event reading. A reply would not:
// the toolkit reads the connection on a thread of its own and wakes the main
// thread for events only, so a reply could only be polled for.
//
// The event is a client message sent to an input-only window of the
// toolkit's connection that is never mapped: with no event mask it goes to
// the window's maker alone, so no other client sees it.
class X11ToolkitFence final : public ServerFence, public QAbstractNativeEventFilter {
public:
    explicit X11ToolkitFence(xcb_connection_t* connection)
        : connection_(connection), window_(xcb_generate_id(connection)) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        xcb_create_window(connection, 0, window_, screen->root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_flush(connection);
        giveUp_.setSingleShot(true);
        QObject::connect(&giveUp_, &QTimer::timeout, &giveUp_, [this] { answerUpTo(nullptr); });
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~X11ToolkitFence() override {
        // The toolkit closes its connection with the application.
        if (QCoreApplication::instance() != nullptr) {
            xcb_destroy_window(connection_, window_);
            xcb_flush(connection_);
        }
    }
    X11ToolkitFence(const X11ToolkitFence&) = delete;
    X11ToolkitFence& operator=(const X11ToolkitFence&) = delete;

    void afterSentRequests(QObject* context, std::function<void()> done) override {
        if (xcb_connection_has_error(connection_) != 0) {
            later(context, std::move(done));
            return;
        }
        const std::uint32_t serial = ++sent_;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window_;
        event.type = XCB_ATOM_INTEGER;  // what it carries; the window tells it apart
        event.data.data32[0] = serial;
        xcb_send_event(connection_, 0, window_, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
        waits_.push_back(
            {serial, context, std::move(done), std::chrono::steady_clock::now() + kGiveUpAfter});
        if (!giveUp_.isActive()) {
            giveUp_.start(kGiveUpAfter);
        }
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) {
            return false;
        }
        const auto* message32 = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (message32->window != window_) {
            return false;
        }
        const std::uint32_t serial = message32->data.data32[0];
        answerUpTo(&serial);
        return true;
    }

private:
    struct Wait {
        std::uint32_t serial;
        QPointer<QObject> context;
        std::function<void()> done;
        std::chrono::steady_clock::time_point giveUp;
    };

    // Answers the waits up to `serial` (answers come in order), or, without
    // one, those the server kept too long.
    void answerUpTo(const std::uint32_t* serial) {
        const auto now = std::chrono::steady_clock::now();
        std::vector<Wait> ready;
        while (!waits_.empty() &&
               (serial != nullptr ? static_cast<std::int32_t>(waits_.front().serial - *serial) <= 0
                                  : waits_.front().giveUp <= now)) {
            ready.push_back(std::move(waits_.front()));
            waits_.pop_front();
        }
        if (waits_.empty()) {
            giveUp_.stop();
        } else {
            giveUp_.start(std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            waits_.front().giveUp - now) +
                                            1ms));
        }
        // A call may end this fence: nothing of it is touched after them.
        for (Wait& wait : ready) {
            if (wait.context) {
                wait.done();
            }
        }
    }

    xcb_connection_t* connection_;
    xcb_window_t window_;
    std::uint32_t sent_ = 0;
    std::deque<Wait> waits_;
    QTimer giveUp_;
};

class NoServerFence final : public ServerFence {
public:
    void afterSentRequests(QObject* context, std::function<void()> done) override {
        later(context, std::move(done));
    }
};

}  // namespace

std::unique_ptr<ServerFence> makeToolkitServerFence() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 =
        app != nullptr ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) {
        return std::make_unique<NoServerFence>();
    }
    return std::make_unique<X11ToolkitFence>(connection);
}

}  // namespace klipta
