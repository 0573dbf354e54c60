#pragma once

#include <optional>
#include <vector>

#include <QRectF>

#include "smartselection/detection/Raster.h"
#include "smartselection/interface/Corners.h"

// Turns four independently measured corner radii of one rectangle into a
// consistent shape: uniformly rounded, pill, circle, a panel docked to one
// side, a lone window corner, square, or (when nothing fits) the measured
// radii as they are. Where the numbers alone are ambiguous it looks at the
// pixels: it can prove a corner sharp and check that an arc is really drawn.
//
// Rectangles, radii and enclosing bounds share one y-down space; with a
// raster that is the raster's pixel space. `scale` is units per point, and
// every threshold is a number of points times `scale`. Corner indices: 0
// top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
namespace klipta::smartselection::ShapeAuditor {

enum class Side { left, right, top, bottom };

// What kind of element is measured; some kinds settle ambiguous cases.
enum class Role {
    generic,
    // Windows, sheets and popovers: a rounded pair whose partners are not
    // provably sharp, or three agreeing corners, round all four.
    window,
    // Docked on the left or right: a rounded pair there docks without arc checks.
    sidebar,
    // The same for a pair on the top or bottom.
    tabGroup,
    // Two near-maximal corners make a circle; a one-sided pill stays a pill.
    button,
    // Always square.
    textArea,
};

struct Archetype {
    enum class Kind {
        uniformRounded,
        pill,
        circle,
        dockedSide,
        singleWindowCorner,
        square,
        customAsymmetric,
    };
    Kind kind = Kind::square;
    double radius = 0;       // every kind but square and customAsymmetric
    Side side = Side::left;  // dockedSide
    int corner = 0;          // singleWindowCorner

    static Archetype uniformRounded(double r) { return {Kind::uniformRounded, r}; }
    static Archetype pill(double r) { return {Kind::pill, r}; }
    static Archetype circle(double r) { return {Kind::circle, r}; }
    static Archetype dockedSide(Side s, double r) { return {Kind::dockedSide, r, s}; }
    static Archetype singleWindowCorner(int k, double r) {
        return {Kind::singleWindowCorner, r, Side::left, k};
    }
    static Archetype square() { return {}; }
    static Archetype customAsymmetric() { return {Kind::customAsymmetric}; }

    friend bool operator==(const Archetype& a, const Archetype& b) {
        if (a.kind != b.kind) {
            return false;
        }
        switch (a.kind) {
            case Kind::square:
            case Kind::customAsymmetric:
                return true;
            case Kind::dockedSide:
                return a.side == b.side && a.radius == b.radius;
            case Kind::singleWindowCorner:
                return a.corner == b.corner && a.radius == b.radius;
            default:
                return a.radius == b.radius;
        }
    }
};

struct AuditResult {
    Corners corners;
    Archetype archetype;
    // Ascending indices whose output radius differs from the caller's input
    // by more than 0.5; some outcomes leave it empty on purpose.
    std::vector<int> adjustedCorners;

    friend bool operator==(const AuditResult&, const AuditResult&) = default;
};

// Never fails. Without a raster no corner can be proved sharp and no arc can
// be verified, so the decision rests on the numbers.
AuditResult audit(const Corners& corners, const QRectF& rect, double scale, const Raster* raster,
                  const std::optional<QRectF>& enclosingBounds, Role role);

}  // namespace klipta::smartselection::ShapeAuditor
