/*
 * Turns Qt values into readable text for GoogleTest's failure messages. The overloads stay in the
 * global namespace, beside the Qt types, because GoogleTest finds PrintTo by argument-dependent
 * lookup.
 */
#pragma once

// GoogleTest printers for the Qt value types that tests compare, so that a
// failure shows "(10, 20 30x40)" instead of raw bytes. Force-included into
// every test source by the build.

#include <QByteArray>
#include <QColor>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray& b, std::ostream* os) {
    *os << '"' << b.toStdString() << '"';
}
// Elements are joined without quotes of their own: "a" and "b" give [a, b], an empty list [].
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[' << l.join(QStringLiteral(", ")).toStdString() << ']';
}
inline void PrintTo(const QPointF& p, std::ostream* os) {
    *os << '(' << p.x() << ", " << p.y() << ')';
}
inline void PrintTo(const QPoint& p, std::ostream* os) {
    *os << '(' << p.x() << ", " << p.y() << ')';
}
inline void PrintTo(const QSizeF& s, std::ostream* os) {
    *os << '(' << s.width() << " x " << s.height() << ')';
}
inline void PrintTo(const QSize& s, std::ostream* os) {
    *os << '(' << s.width() << " x " << s.height() << ')';
}
inline void PrintTo(const QRectF& r, std::ostream* os) {
    *os << '(' << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ')';
}
// Prints the size, not the far corner: QRect(10, 20, 30, 40) gives (10, 20, 30, 40), though its
// right() is 39.
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << '(' << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ')';
}
// Alpha comes first, so opaque red prints #ffff0000 and colours differing only in alpha stay
// distinguishable.
inline void PrintTo(const QColor& c, std::ostream* os) {
    *os << c.name(QColor::HexArgb).toStdString();
}
