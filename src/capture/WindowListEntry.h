#pragma once

#include <cstdint>
#include <optional>

#include <QRectF>
#include <QString>

#include "platform/ScreenContent.h"

namespace klipta {

// One row of the on-screen window list, front to back. `bounds` are global
// points, origin top-left.
struct WindowListEntry {
    std::uint32_t windowID = 0;
    std::int32_t ownerPID = 0;
    // Absent when the window server names no owner.
    std::optional<QString> ownerName;
    int layer = 0;
    double alpha = 1.0;
    QRectF bounds;

    static WindowListEntry from(const CapturableWindow& window);

    friend bool operator==(const WindowListEntry&, const WindowListEntry&) = default;
};

}  // namespace klipta
