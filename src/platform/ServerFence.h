#pragma once

#include <functional>
#include <memory>

class QObject;

namespace klipta {

// Tells when the display server has handled every request that the
// toolkit's own connection sent so far: a window's frame flushed before the
// call is then in the server's hands no longer, and the next paint of that
// window does not wait for the server to take it. Main thread only.
class ServerFence {
public:
    virtual ~ServerFence() = default;

    // Calls `done` on the main thread once the server has handled what the
    // toolkit sent before this call; never from inside this call, and not at
    // all once `context` is gone.
    virtual void afterSentRequests(QObject* context, std::function<void()> done) = 0;
};

// The fence of the toolkit's X11 connection: an event the server sends back
// to that connection, which the main thread handles as it comes; nothing
// waits or polls for it. Where the toolkit
// does not talk to an X server (tests run "offscreen") there is nothing to
// wait for: `done` follows on a later turn of the event loop.
std::unique_ptr<ServerFence> makeToolkitServerFence();

}  // namespace klipta
