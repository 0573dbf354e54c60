#pragma once

#include <chrono>
#include <optional>

#include <QRectF>
#include <QSizeF>

#include "core/CaptureTypes.h"

// The numbers a scrolling capture runs by: how far each step scrolls, how
// the wheel's notches are spread over it, how long it waits, and where the
// status capsule goes. Pure functions.
namespace klipta::scrollingplan {

// The scroll distance of one step for a capture rectangle `height` points
// high: a share of the height by speed, 100 … 480 points.
int stepPoints(double height, ScrollingCaptureSpeed speed);
// The pause after each of the six wheel slices of a step.
std::chrono::milliseconds sliceDelay(ScrollingCaptureSpeed speed);
// The pause after a step, for the content to come to rest.
std::chrono::milliseconds settlePause(ScrollingCaptureSpeed speed);

inline constexpr int kSlicesPerStep = 6;

// The most a step may scroll, in points, for the next frame to stay
// alignable: a margin below the stitcher's largest tried shift (pixels).
// This overrides the 100-point floor of `stepPoints` for short rectangles.
double stepCapPoints(int largestAlignableShift, double scale);

// How many wheel notches one step sends. `pendingPoints`: how far the
// content may still move before the next frame from what was sent already
// (notches whose frame was not accepted, and movement the last accepted
// frame had not shown yet). Until a notch has been measured, one, and none
// while anything is pending: a first step that scrolled too far could never
// be aligned. After that as many as fit the step and what is left of its cap
// (at least one when nothing is pending, possibly none otherwise: the next
// frame is then taken where the content comes to rest).
// `notchAtATime`: the last frame could not be aligned, or rows that repeat
// were aligned with the scroll's help. The capture goes on a notch at a time, so that each frame
// is measured again as close to the last accepted one as scrolling allows:
// one notch, and none once another would pass the cap. While the size of a
// notch is unknown nothing more is sent: content that moved further than a
// frame can be aligned may still seem to fit one shift, if its rows repeat.
int notchesForStep(double stepPoints, double capPoints, std::optional<double> pointsPerNotch,
                   double pendingPoints = 0, bool notchAtATime = false);
// The wheel slices of a step that sends `notches` in all: six, or one a
// notch when there are fewer. The pause after a slice spreads the movement;
// a slice without a notch has none to spread, and is left out.
int slicesForStep(int notches);
// The notches of slice `index` (0 … slicesForStep − 1): spread evenly, the
// remainder on the later slices.
int notchesInSlice(int notches, int index);

// Where the capsule of `hudSize` goes for a capture rectangle, inside the
// visible area of its screen (all in global points, y down): centred below
// the rectangle, else above it, else inside it near its lower edge; 12
// points from the area's sides.
QPointF hudOrigin(const QRectF& rect, const QSizeF& hudSize, const QRectF& area);

}  // namespace klipta::scrollingplan
