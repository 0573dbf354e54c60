#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <QtGlobal>

namespace klipta {

// What the screen backend reports of the displays and windows that can be
// captured. Plain values: the backend fills them from the X server, tests
// build them by hand. Frames are in points of the X root window (origin top
// left, y down).

// One monitor.
struct CapturableDisplay {
    // The RandR output id: stable while the output is connected.
    quint32 displayID = 0;
    QRectF frame;
    // Image pixels per point (the monitor's device pixel ratio).
    double scale = 1;
    // The primary output.
    bool isMain = false;

    friend bool operator==(const CapturableDisplay&, const CapturableDisplay&) = default;
};

// The stacking layers a window is reported in.
namespace windowlayer {
// Managed application windows: kept below the others by the user's choice
// (_NET_WM_STATE_BELOW), ordinary, and kept above (_NET_WM_STATE_ABOVE).
inline constexpr int below = -1;
inline constexpr int normal = 0;
inline constexpr int above = 3;
// Panels and docks, and windows the window manager does not manage (menus,
// tooltips, popups).
inline constexpr int dock = 20;
inline constexpr int overrideRedirect = 101;

// A window an application shows as one of its own, wherever the user keeps
// it in the stacking order.
constexpr bool isApplicationWindow(qint64 layer) {
    return layer == below || layer == normal || layer == above;
}
}  // namespace windowlayer

// One top-level client window.
struct CapturableWindow {
    // The client window's XID.
    quint32 windowID = 0;
    // The owning process; 0 when no process is known for the window.
    qint32 ownerPID = 0;
    // The application's name (WM_CLASS, else the process name).
    QString ownerName;
    // Empty unless the application is known by an identifier.
    QString bundleIdentifier;
    QString title;
    QRectF frame;
    // Stacking layer (windowlayer): normal 0, above 3, dock 20,
    // override-redirect 101, below -1.
    int layer = windowlayer::normal;
    double alpha = 1;
    bool isOnScreen = false;
    // The window belongs to this process.
    bool isOwnProcess = false;

    friend bool operator==(const CapturableWindow&, const CapturableWindow&) = default;
};

struct ScreenContent {
    QList<CapturableDisplay> displays;
    // Front to back.
    QList<CapturableWindow> windows;

    friend bool operator==(const ScreenContent&, const ScreenContent&) = default;
};

}  // namespace klipta
