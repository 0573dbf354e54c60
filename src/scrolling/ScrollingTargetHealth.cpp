/*
 * Decides whether a scrolling capture may go on, and words the reason when it may not. evaluate()
 * first has frontApplication() sort the active window by owner, then looks the target up in the
 * window list, compares its frame with the one in the binding, and last searches the windows in
 * front of it for one over the capture rectangle. The first check that fails gives the result, so
 * a closed target is never reported as moved. No state is kept between calls.
 */
#include "scrolling/ScrollingTargetHealth.h"

#include <algorithm>
#include <cmath>

#include "capture/WindowOcclusionChecker.h"
#include "core/Geometry.h"

namespace klipta {

std::optional<QString> ScrollingTargetHealth::stopMessage() const {
    switch (kind) {
        case Kind::healthy:
            return std::nullopt;
        case Kind::appSwitched:
            return QStringLiteral("检测到切换应用，已停止自动滚动");
        case Kind::occluded:
            // A missing and an empty name both fall through to the message without a name, so the
            // quotes never stand empty.
            if (occluderName && !occluderName->isEmpty()) {
                return QStringLiteral("滚动区域被「") + *occluderName +
                       QStringLiteral("」遮挡，已停止自动滚动");
            }
            return QStringLiteral("滚动区域被其他窗口遮挡，已停止自动滚动");
        case Kind::targetClosedOrHidden:
            return QStringLiteral("目标窗口已关闭或隐藏，已停止自动滚动");
        case Kind::targetMovedOrResized:
            return QStringLiteral("目标窗口位置或尺寸变化，已停止自动滚动");
    }
    return std::nullopt;
}

namespace scrollinghealth {

namespace {

// Allows 2 units of slack per axis: on a 1920x1080 display an overlap of 1918x1078 still counts as
// whole, 1917x1078 does not. One covered display is enough.
bool coversWholeDisplay(const QRectF& bounds, const QList<QRectF>& displayFrames) {
    for (const QRectF& frame : displayFrames) {
        if (frame.width() <= 0 || frame.height() <= 0) {
            continue;
        }
        const std::optional<QRectF> overlap = geom::intersection(bounds, frame);
        if (overlap && overlap->width() >= frame.width() - 2 &&
            overlap->height() >= frame.height() - 2) {
            return true;
        }
    }
    return false;
}

// Whether `window` is `reference`, one of its transients, or a window of the
// same application by what the two tell of their owner.
bool sameApplication(const WindowOwner& window, const WindowOwner& reference) {
    if (window.window == reference.window ||
        std::find(window.transientFor.begin(), window.transientFor.end(), reference.window) !=
            window.transientFor.end()) {
        return true;
    }
    // Zero and empty stand for unknown here, so two windows that both lack a leader, process or
    // class do not match on that account.
    return (window.clientLeader != 0 && window.clientLeader == reference.clientLeader) ||
           (window.serverPID > 0 && window.serverPID == reference.serverPID) ||
           (!window.applicationClass.isEmpty() &&
            window.applicationClass == reference.applicationClass);
}

}  // namespace

FrontApplication frontApplication(const std::optional<WindowOwner>& front,
                                  const ScrollingOwners& owners) {
    if (!front || front->window == 0) {
        return FrontApplication::none;
    }
    // Tested before this application's own windows, so a window that matches both counts as the
    // target's.
    if (sameApplication(*front, owners.target)) {
        return FrontApplication::target;
    }
    if ((front->serverPID > 0 && front->serverPID == owners.ownPID) ||
        (owners.own && sameApplication(*front, *owners.own))) {
        return FrontApplication::own;
    }
    return FrontApplication::other;
}

ScrollingTargetHealth evaluate(const ScrollingTargetBinding& binding,
                               const std::optional<WindowOwner>& front,
                               const ScrollingOwners& owners, const QList<WindowListEntry>& entries,
                               const QRectF& captureRect, const QList<QRectF>& displayFrames) {
    using Kind = ScrollingTargetHealth::Kind;
    const qint64 ownPID = owners.ownPID;
    if (frontApplication(front, owners) == FrontApplication::other) {
        // `front` is set here, since frontApplication() answers `none` without it. Both `none` and
        // `own` let the capture go on.
        return {Kind::appSwitched, front->serverPID, std::nullopt};
    }
    qsizetype targetIndex = -1;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries[i].windowID == binding.windowID) {
            targetIndex = i;
            break;
        }
    }
    if (targetIndex < 0) {
        return {Kind::targetClosedOrHidden, 0, std::nullopt};
    }
    const QRectF& bounds = entries[targetIndex].bounds;
    const QRectF& initial = binding.initialFrame;
    // Measured against the frame at the start, not the last call, so slow drift adds up: from x =
    // 100, 102 passes and 103 stops.
    if (std::abs(bounds.x() - initial.x()) > 2 || std::abs(bounds.y() - initial.y()) > 2 ||
        std::abs(bounds.width() - initial.width()) > 2 ||
        std::abs(bounds.height() - initial.height()) > 2) {
        return {Kind::targetMovedOrResized, 0, std::nullopt};
    }
    // The list runs front to back, so only entries before the target can cover it.
    for (qsizetype i = 0; i < targetIndex; ++i) {
        const WindowListEntry& entry = entries[i];
        if (entry.ownerPID == ownPID || entry.alpha <= 0.01) {
            continue;
        }
        if (entry.layer < WindowOcclusionChecker::normalWindowLayer ||
            entry.layer == WindowOcclusionChecker::dockWindowLayer ||
            entry.layer == WindowOcclusionChecker::mainMenuWindowLayer ||
            entry.layer == WindowOcclusionChecker::statusWindowLayer) {
            continue;
        }
        // Only layers above normal are let off for filling a display; a normal window that does so
        // still occludes.
        if (entry.layer > WindowOcclusionChecker::normalWindowLayer &&
            coversWholeDisplay(entry.bounds, displayFrames)) {
            continue;
        }
        // A window that only touches the rectangle covers none of it.
        const std::optional<QRectF> covered = geom::intersection(entry.bounds, captureRect);
        if (entry.bounds.width() > 1 && entry.bounds.height() > 1 && covered &&
            !geom::isEmpty(*covered)) {
            return {Kind::occluded, 0, entry.ownerName};
        }
    }
    return {};
}

}  // namespace scrollinghealth

}  // namespace klipta
