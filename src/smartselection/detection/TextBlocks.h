#pragma once

#include <QList>
#include <QRectF>

// Paragraphs made of recognised text lines. Rectangles are in screen points.
namespace klipta::smartselection::detection {

// `lines` in reading order: rows from the top down, lines whose tops lie
// within 4 points of each other counting as one row read left to right.
// That relation is not transitive (a staircase of lines each within 4 points
// of the next), so the order is made by a stable insertion sort that ends
// for any input and keeps lines it cannot tell apart in their given order.
QList<QRectF> inReadingOrder(QList<QRectF> lines);

// The blocks of two or more lines that sit together as a paragraph, each the
// union of its lines grown by 8 points left and right and 6 above and below,
// cut to `scope`. Blocks smaller than 80 × 32 points, or covering 85 % of the
// scope or more, are left out. The blocks come in no particular order.
QList<QRectF> textBlocks(const QList<QRectF>& lines, const QRectF& scope);

}  // namespace klipta::smartselection::detection
