#pragma once

#include <functional>

#include <QLabel>
#include <QWidget>

namespace klipta {

// A label whose text colour is derived from its parent's palette (for
// example the secondary text colour), again whenever the appearance changes,
// so that windows kept between uses follow a theme switch.
class TintedLabel : public QLabel {
    Q_OBJECT

public:
    using Tint = std::function<QColor(const QWidget& parent)>;

    TintedLabel(const QString& text, Tint tint, QWidget* parent = nullptr);
    // The secondary text colour.
    static Tint secondary();

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTint();

    Tint tint_;
};

// A horizontal hairline in the divider colour, starting `leading` points in.
class HairlineDivider : public QWidget {
    Q_OBJECT

public:
    explicit HairlineDivider(int leading = 0, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int leading_;
};

}  // namespace klipta
