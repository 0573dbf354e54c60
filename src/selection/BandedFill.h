#pragma once

#include <vector>

#include <QRectF>

class QColor;
class QPainter;

// Fills of tall, narrow rectangles (the crosshair's guides, a selection's
// edges, the shade beside a selection) handed to the toolkit's raster engine
// in bands. The engine gives a fill of more than about a hundred rows to its
// thread pool in pieces of 64 rows whatever their width; for a strip a few
// pixels wide, waking the pool's threads (starting them, after a pause)
// costs the overlay's frame far more than the pixels. The engine keeps a
// fill of fewer than about a hundred spans on the calling thread; an
// antialiased rectangle makes up to three spans a row. So bands of at most
// 31 rows are filled on the calling thread, with the same pixels.
namespace klipta::bandedfill {

// Rows per band: the engine fills that many on the calling thread, edges
// antialiased or not.
inline constexpr int kRows = 31;
// Narrower than this (device pixels), a fill is split into bands; wider
// ones have enough pixels per piece for the pool to pay.
inline constexpr int kWideEnough = 1024;

// The pieces, in device pixels, in which `deviceRect` is filled: the
// rectangle itself when it is short or wide enough, otherwise bands that
// split it at whole rows, none taller than `kRows`.
std::vector<QRectF> bands(const QRectF& deviceRect);

// Fills `rect` (the painter's coordinates) with `color` as
// `painter.fillRect` would, in the bands above when the painter only
// scales and moves.
void fill(QPainter& painter, const QRectF& rect, const QColor& color);

}  // namespace klipta::bandedfill
