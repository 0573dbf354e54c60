#pragma once

#include <optional>

#include <QRectF>
#include <QString>

#include "core/Geometry.h"
#include "smartselection/interface/Corners.h"
#include "smartselection/interface/Window.h"

namespace klipta::smartselection {

// One selectable rectangle that smart selection found: a window, a panel, a
// toolbar, a control or a block of text, with the radii of its real corners.
// Rectangles are in the space of the request that produced it (screen points,
// or an image's logical points for the spotlight tool), y growing downwards.
struct Candidate {
    // The provider family that found a candidate.
    enum class Source { window, outline, layout, accessibility, vision, model };

    QRectF rect;
    // In the units of `rect`.
    Corners corners;
    // 0 to 1; windows carry 1.
    double confidence = 0;
    // Set by the pipeline to its registration's source.
    Source source = Source::window;
    // The on-screen window this candidate is; only window candidates have one.
    std::optional<Window> nativeWindow;
    // The window that encloses this candidate and whose outline a capture of
    // it is clipped to.
    std::optional<Window> clippingWindow;
    // The registration that produced it; set by the pipeline.
    std::optional<QString> providerID;
    // A scrolling content area; kept through merging.
    bool isContentViewport = false;
    // The rectangle a refiner started from before it moved the edges.
    std::optional<QRectF> boundsBeforeRefinement;

    friend bool operator==(const Candidate& a, const Candidate& b) {
        const auto sameRect = [](const std::optional<QRectF>& x, const std::optional<QRectF>& y) {
            return x.has_value() == y.has_value() && (!x || geom::equal(*x, *y));
        };
        return geom::equal(a.rect, b.rect) && a.corners == b.corners &&
               a.confidence == b.confidence && a.source == b.source &&
               a.nativeWindow == b.nativeWindow && a.clippingWindow == b.clippingWindow &&
               a.providerID == b.providerID && a.isContentViewport == b.isContentViewport &&
               sameRect(a.boundsBeforeRefinement, b.boundsBeforeRefinement);
    }
};

// "window", "outline", …: the case name, for diagnostics and logs.
inline const char* sourceName(Candidate::Source source) {
    using Source = Candidate::Source;
    switch (source) {
        case Source::window:
            return "window";
        case Source::outline:
            return "outline";
        case Source::layout:
            return "layout";
        case Source::accessibility:
            return "accessibility";
        case Source::vision:
            return "vision";
        case Source::model:
            return "model";
    }
    return "window";
}

}  // namespace klipta::smartselection
