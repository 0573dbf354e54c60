#pragma once

#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QtGlobal>

namespace klipta {

// What tells the application of a top-level client window apart, as far as
// the X server and the window's own properties say. A client in a process
// namespace of its own (a sandbox) writes a pid into `_NET_WM_PID` that means
// nothing outside it, and some clients write none, so that property is left
// out on purpose.
struct WindowOwner {
    std::uint32_t window = 0;
    // The process of the client connection that created the window, as the X
    // server sees it (XRes); 0 when unknown (a remote client, or a server
    // without the extension).
    qint64 serverPID = 0;
    // `WM_CLIENT_LEADER`: the window that stands for the client; 0 when unset.
    std::uint32_t clientLeader = 0;
    // The class part of `WM_CLASS` (the instance part when there is no
    // class); empty when unset. Raw bytes: compared, never shown.
    QByteArray applicationClass;
    // `WM_TRANSIENT_FOR` followed up: the window this one is transient for,
    // the one that is transient for, and so on. Empty for a main window.
    std::vector<std::uint32_t> transientFor;

    friend bool operator==(const WindowOwner&, const WindowOwner&) = default;
};

}  // namespace klipta
