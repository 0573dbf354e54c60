#include "platform/ServerFence.h"

#include <chrono>
#include <cstdlib>
#include <utility>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <QGuiApplication>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

namespace klipta {

namespace {

using namespace std::chrono_literals;

// How often the round trip's answer is looked for: a poll costs a lock and no
// system call while the answer is still out.
constexpr auto kPollInterval = 1ms;
// A server that has not answered by then is not waited for any longer: what
// waited goes ahead and, at worst, waits in the toolkit as it would have.
constexpr auto kGiveUpAfter = 500ms;

void later(QObject* context, std::function<void()> done) {
    QMetaObject::invokeMethod(context, std::move(done), Qt::QueuedConnection);
}

// One round trip in flight.
struct Wait {
    Wait(xcb_connection_t* c, unsigned int request, std::function<void()> then)
        : connection(c), sequence(request), done(std::move(then)) {}
    ~Wait() {
        if (!taken) {
            xcb_discard_reply(connection, sequence);  // its context went first
        }
    }
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;

    // True once the server answered, its connection broke or it took too long.
    bool answered() {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        taken = xcb_poll_for_reply(connection, sequence, &reply, &error) != 0;
        std::free(reply);
        std::free(error);
        return taken || xcb_connection_has_error(connection) != 0 ||
               std::chrono::steady_clock::now() >= giveUp;
    }

    xcb_connection_t* connection;
    unsigned int sequence;
    std::function<void()> done;
    std::chrono::steady_clock::time_point giveUp = std::chrono::steady_clock::now() + kGiveUpAfter;
    bool taken = false;
};

class X11ToolkitFence final : public ServerFence {
public:
    explicit X11ToolkitFence(xcb_connection_t* connection) : connection_(connection) {}

    void afterSentRequests(QObject* context, std::function<void()> done) override {
        if (xcb_connection_has_error(connection_) != 0) {
            later(context, std::move(done));
            return;
        }
        // Any request with a reply will do: the server answers the requests
        // of one connection in order.
        auto wait = std::make_shared<Wait>(connection_, xcb_get_input_focus(connection_).sequence,
                                           std::move(done));
        xcb_flush(connection_);
        auto* poll = new QTimer(context);
        poll->setInterval(kPollInterval);
        // The timer goes with its context, and the wait with the timer.
        QObject::connect(poll, &QTimer::timeout, poll, [poll, wait] {
            if (!wait->answered()) {
                return;
            }
            poll->stop();
            poll->deleteLater();
            std::function<void()> call = std::exchange(wait->done, nullptr);
            call();
        });
        poll->start();
    }

private:
    xcb_connection_t* connection_;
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
