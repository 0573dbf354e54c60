#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

namespace klipta {

// The heads-up capsule at the top of the screen under the pointer: the mode,
// what is picked, the state of smart detection, the active background and
// the keys that work now.
namespace selectionhud {

// The text styles of the overlay (also the pointer badge's).
enum class TextStyle { badge, mode, primary, secondary, keycap, hint };

// White at the style's alpha, in the overlay's font at the style's size.
QFont font(TextStyle style);
QColor textColor(TextStyle style);

// Measures a one-line text in a style, in logical pixels.
using TextMeasure = std::function<QSizeF(const QString&, TextStyle)>;
// Measures with the fonts above.
TextMeasure fontMeasure();

struct Hint {
    QString key;
    QString label;

    friend bool operator==(const Hint&, const Hint&) = default;
};

struct Content {
    QString title;
    std::optional<QString> primary;
    std::optional<QString> secondary;
    // The background line: shown when set; the dot only when it has a colour.
    struct Background {
        std::optional<QColor> dot;
        QString summary;

        friend bool operator==(const Background&, const Background&) = default;
    };
    std::optional<Background> background;
    QList<Hint> hints;

    friend bool operator==(const Content&, const Content&) = default;
};

// What the HUD's content depends on.
struct Inputs {
    enum class Mode { window, region, fixedFrame, smart };
    Mode mode = Mode::region;
    // Region modes: false while marking a scrolling area.
    bool allowModeSwitch = true;
    // Region: a drag is under way and has a rectangle.
    bool draggingSelection = false;
    // The selected rectangle (drag, fixed frame or smart candidate).
    std::optional<QRectF> selection;
    // Window mode: the window under the pointer.
    bool overWindow = false;
    QString windowOwnerName;
    QRectF windowFrame;
    // Smart mode.
    bool detecting = false;
    bool analyzing = false;
    // "300 × 200" of the last region, when there is one to reuse.
    std::optional<QString> lastRegionSizeLabel;
    std::optional<Content::Background> background;
};

Content content(const Inputs& inputs);

struct Layout {
    Content content;
    // The capsule, in view coordinates.
    QRectF capsule;
    // The mode pill.
    QRectF pill;
    double primaryWidth = 0;
    double secondaryWidth = 0;
    double summaryWidth = 0;
    struct PlacedHint {
        Hint hint;
        double keycapWidth = 0;
        double labelWidth = 0;

        friend bool operator==(const PlacedHint&, const PlacedHint&) = default;
    };
    // The hints that fit, in order.
    QList<PlacedHint> hints;

    // Everything the HUD paints, its shadow included.
    QRectF paintedBounds() const;

    friend bool operator==(const Layout&, const Layout&) = default;
};

// Places the content in a view of `viewWidth`: centred, 44 points below the
// top; hints that do not fit are left out (never the title or the texts).
Layout layout(const Content& content, double viewWidth, const TextMeasure& measure);

// Draws the laid-out HUD.
void paint(QPainter& painter, const Layout& layout);

}  // namespace selectionhud
}  // namespace klipta
