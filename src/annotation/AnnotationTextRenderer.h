#pragma once

#include <optional>

#include <QFont>
#include <QSizeF>

#include "annotation/AnnotationTypes.h"

class QPainter;

namespace klipta {

// Lays out, measures, fits and draws text annotations with one engine
// (QTextLayout), so that the box the store keeps inside the image, the box the
// canvas hit-tests and the pixels of the exported image always agree.
// Safe to call from any thread.
namespace AnnotationTextRenderer {

// The font of every text annotation: the desktop's general font whose em is
// `fontSize` logical points.
QFont font(double fontSize);

// The laid-out box of a text: never narrower than 1 point nor wider than its
// wrapping width, never lower than one line of 1.3 × the font size.
QSizeF size(const AnnotationText& text);

// The stroke moved so its whole box lies inside a canvas of `canvasSize`
// (keeping only its first point), or nothing when it cannot fit.
std::optional<AnnotationStroke> fitted(const AnnotationStroke& stroke, const QSizeF& canvasSize);

// Draws the text into a painter whose user space is image logical points, y down.
void draw(const AnnotationStroke& stroke, QPainter& painter);

}  // namespace AnnotationTextRenderer

}  // namespace klipta
