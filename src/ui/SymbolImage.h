#pragma once

#include <cstddef>

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace klipta {

// The name of one of the application's monochrome symbols ("xmark.circle.fill"),
// each a drawing of resources/icons/<name>.svg. Names written in the code
// are literals with the suffix _sym ("xmark"_sym), so a test can find every
// one of them and check that the bundle has its drawing; names that arrive
// at run time go through fromString.
class SymbolName {
public:
    SymbolName() = default;
    static SymbolName fromString(const QString& name) { return SymbolName(name); }

    const QString& name() const { return name_; }
    bool isEmpty() const { return name_.isEmpty(); }

    friend bool operator==(const SymbolName&, const SymbolName&) = default;

private:
    explicit SymbolName(QString name) : name_(std::move(name)) {}
    friend SymbolName operator""_sym(const char* text, std::size_t length);

    QString name_;
};

inline SymbolName operator""_sym(const char* text, std::size_t length) {
    return SymbolName(QString::fromLatin1(text, static_cast<qsizetype>(length)));
}

// Drawing symbols, tinted with one colour at paint time. A symbol drawn at a
// size of s points fills a square of s × s points. Main thread only.
namespace symbols {

// Where the drawing of a symbol lives (a resource compiled into the program).
QString resourcePath(const QString& name);
// Whether the bundle has a drawing of that name that can be read.
bool exists(const QString& name);

// The symbol in `tint`, `size` points square, for a screen of the given
// pixel ratio. A null pixmap for an unknown name.
QPixmap pixmap(const SymbolName& symbol, qreal size, const QColor& tint, qreal devicePixelRatio);
// Draws the symbol in `tint` into `target` (kept square and centred). Unknown
// names draw nothing.
void paint(QPainter& painter, const QRectF& target, const SymbolName& symbol, const QColor& tint);

}  // namespace symbols

}  // namespace klipta
