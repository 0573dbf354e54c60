#pragma once

#include <cstdint>
#include <optional>

#include "platform/WindowOwner.h"
#include "platform/XcbConnection.h"

namespace klipta {

// Reads the owner facts of client windows on one connection. Owned by the
// connection's owner and used on its thread.
class X11WindowOwners {
public:
    explicit X11WindowOwners(XcbConnection& x);

    // Nothing when `window` does not exist.
    std::optional<WindowOwner> read(std::uint32_t window);

private:
    XcbConnection& x_;
    // XRes 1.2 answers which process a window's client is.
    bool hasClientIds_ = false;
};

}  // namespace klipta
