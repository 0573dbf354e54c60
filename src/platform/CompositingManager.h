#pragma once

#include <QByteArray>

namespace klipta {

// Whether a compositing manager runs on the display that the application's
// windows use: some client owns the selection _NET_WM_CM_S<screen>. Only
// then do translucent windows show what lies behind them. False on every
// platform other than X11 (tests run "offscreen"). One round trip to the
// server; main thread only.
bool compositingManagerRunning();

// The selection a compositing manager of X screen `screen` owns.
QByteArray compositingManagerSelection(int screen);
// The X screen number that a DISPLAY value names (":0.1" is 1); 0 when it
// names none.
int screenNumberOfDisplay(const QByteArray& display);

}  // namespace klipta
