#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include "platform/XcbConnection.h"

namespace klipta::test {

// The process at the other end of `x`'s socket: the server; -1 when the
// socket does not say.
inline pid_t serverPid(XcbConnection& x) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(x.fileDescriptor(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        return -1;
    }
    return peer.pid;
}

}  // namespace klipta::test
