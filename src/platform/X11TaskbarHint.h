#pragma once

#include <QtGlobal>

namespace klipta {

// Asks the window manager to leave a mapped window out of taskbars and
// pagers (`_NET_WM_STATE` skip-taskbar and skip-pager), from an own X
// connection. A window manager drops the request when the window is hidden,
// so it is made again after each show. False without an X server.
bool requestSkipTaskbar(quint32 window);

}  // namespace klipta
