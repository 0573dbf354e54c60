#pragma once

#include <cstdint>
#include <optional>

#include <QList>
#include <QRectF>
#include <QString>

#include "capture/WindowListEntry.h"
#include "platform/WindowOwner.h"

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
    // The process of the application now in front, 0 when unknown
    // (appSwitched).
    qint64 frontmostPID = 0;
    // The covering window's owner (occluded).
    std::optional<QString> occluderName;

    // Why the capture stops; nothing when healthy.
    std::optional<QString> stopMessage() const;

    friend bool operator==(const ScrollingTargetHealth&, const ScrollingTargetHealth&) = default;
};

// What tells the target's application and this one apart from the others.
struct ScrollingOwners {
    WindowOwner target;
    // One of this application's own windows, when it has one on the server.
    std::optional<WindowOwner> own;
    qint64 ownPID = 0;
};

// Whose window is in front: nobody's, the target application's (the target,
// one of its transients, or a window of the same client leader, process or
// class), this application's, or another's. A window whose owner cannot be
// told is another application's unless it is the target or one of its
// transients.
enum class FrontApplication { none, target, own, other };

namespace scrollinghealth {

FrontApplication frontApplication(const std::optional<WindowOwner>& front,
                                  const ScrollingOwners& owners);

// The health of `binding` given the active window (none when no window is
// active), the owners it is told apart by, the windows on screen front to
// back, the capture rectangle and the display frames.
ScrollingTargetHealth evaluate(const ScrollingTargetBinding& binding,
                               const std::optional<WindowOwner>& front,
                               const ScrollingOwners& owners, const QList<WindowListEntry>& entries,
                               const QRectF& captureRect, const QList<QRectF>& displayFrames);

}  // namespace scrollinghealth

}  // namespace klipta
