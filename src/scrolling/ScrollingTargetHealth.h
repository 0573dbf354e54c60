#pragma once

#include <cstdint>
#include <optional>

#include <QList>
#include <QRectF>
#include <QString>

#include "capture/WindowListEntry.h"

namespace klipta {

// The window a scrolling capture scrolls, as it was when the capture began.
struct ScrollingTargetBinding {
    std::uint32_t windowID = 0;
    std::int32_t ownerPID = 0;
    std::optional<QString> ownerName;
    QRectF initialFrame;

    friend bool operator==(const ScrollingTargetBinding&, const ScrollingTargetBinding&) = default;
};

// Whether the target is still the thing being scrolled.
struct ScrollingTargetHealth {
    enum class Kind { healthy, appSwitched, occluded, targetClosedOrHidden, targetMovedOrResized };

    Kind kind = Kind::healthy;
    // The application now in front (appSwitched).
    qint64 frontmostPID = 0;
    // The covering window's owner (occluded).
    std::optional<QString> occluderName;

    // Why the capture stops; nothing when healthy.
    std::optional<QString> stopMessage() const;

    friend bool operator==(const ScrollingTargetHealth&, const ScrollingTargetHealth&) = default;
};

namespace scrollinghealth {

// The health of `binding` given the application in front (none when no
// application is), this process's id, the windows on screen front to back,
// the capture rectangle and the display frames.
ScrollingTargetHealth evaluate(const ScrollingTargetBinding& binding,
                               std::optional<qint64> frontmostPID, qint64 ownPID,
                               const QList<WindowListEntry>& entries, const QRectF& captureRect,
                               const QList<QRectF>& displayFrames);

}  // namespace scrollinghealth

}  // namespace klipta
