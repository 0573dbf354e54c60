#pragma once

#include <QFont>

namespace klipta {

// Fonts of the interface. Sizes are given as on the drawings the layout is
// made from: one point of text is one logical pixel, as for every other
// length, so text keeps its proportions to the controls at any scale.
namespace typography {

inline constexpr qreal kCaption = 10;
inline constexpr qreal kFootnote = 10;
inline constexpr qreal kSubheadline = 11;
inline constexpr qreal kCallout = 12;
inline constexpr qreal kBody = 13;

// The application's font at `size` and `weight`.
QFont systemFont(qreal size, QFont::Weight weight = QFont::Normal);
// The fixed-pitch system font at `size` and `weight`.
QFont monospacedFont(qreal size, QFont::Weight weight = QFont::Normal);

}  // namespace typography

}  // namespace klipta
