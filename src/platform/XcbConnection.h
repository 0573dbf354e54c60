#pragma once

#include <memory>
#include <xcb/xcb.h>

#include <QByteArray>
#include <QHash>

namespace klipta {

// Frees an xcb reply (or any malloc'd xcb result) when it goes out of scope.
struct XcbFree {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;

// An own connection to the X server, separate from the toolkit's, so that the
// screen and input backends work the same whatever Qt platform plugin runs
// (tests use "offscreen"). Not thread-safe beyond what libxcb guarantees;
// the atom cache is for the owning thread.
class XcbConnection {
public:
    // Connects to `displayName` (null: $DISPLAY). Returns null when no X
    // server can be reached.
    static std::unique_ptr<XcbConnection> open(const char* displayName = nullptr);

    ~XcbConnection();
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }
    int fileDescriptor() const { return xcb_get_file_descriptor(connection_); }
    bool hasError() const { return xcb_connection_has_error(connection_) != 0; }

    // Interns `name` once and caches it; XCB_ATOM_NONE when the server fails.
    xcb_atom_t atom(const QByteArray& name);

    void flush() { xcb_flush(connection_); }

private:
    XcbConnection(xcb_connection_t* connection, xcb_screen_t* screen);

    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
    QHash<QByteArray, xcb_atom_t> atoms_;
};

// Whether the server offers `extension`. libxcb closes the connection for
// good when a request of an extension the server lacks is sent, so every
// optional extension is asked for here before its first request. When it is
// missing, `without` (what the application does without it) goes to the log,
// once for the whole process.
bool hasExtension(xcb_connection_t* c, xcb_extension_t* extension, const char* without);

}  // namespace klipta
