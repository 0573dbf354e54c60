#pragma once

#include <functional>
#include <memory>

class QObject;

namespace klipta {

// Tells when the display server has handled every request that the
// toolkit's own connection sent so far: a window's frame flushed before the
// call is then in the server's hands no longer, and the next paint of that
// window does not wait for the server to take it. Main thread only.
//
// What it works around: an X server takes a frame put through shared memory
// by reading that memory while it handles the request, so the toolkit, before
// it paints into the same memory again, waits on the main thread for a round
// trip. For a screen-sized frame that read is a copy of the whole screen
// (Xvfb), or an upload where the server draws with the graphics card; a paint
// right after one blocks until it is done. To see it: a breakpoint on
// QXcbConnection::sync stops under QBackingStore::beginPaint on each paint
// after a flush, and waits there as long as the server reads.
// On a loaded Xvfb a small repaint right after a whole 4K frame took a
// median 1.2-3 ms (one in ten 7-16 ms), with or without a compositing
// manager, which does not take the frame for the server; after the fence
// 0.4-0.6 ms.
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
// waits or polls for it. Where the toolkit does not talk to an X server
// (tests run "offscreen") there is nothing to wait for: `done` follows on a
// later turn of the event loop.
std::unique_ptr<ServerFence> makeToolkitServerFence();

}  // namespace klipta
