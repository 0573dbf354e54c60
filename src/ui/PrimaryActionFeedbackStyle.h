#pragma once

#include <QGraphicsEffect>
#include <QPointer>

class QAbstractButton;

namespace klipta {

class AnimatedProgress;

// The press and hover feedback of primary buttons. While the button is
// enabled and pressed it is drawn at 0.8 opacity and, unless the desktop asks
// for less motion, scaled to 0.97 about its centre; while enabled, hovered
// and not pressed it casts a faint shadow (black at 0.12, radius 2, one point
// down). Presses ease out over 0.1 s, hover with the hover animation. A
// disabled button shows none of it.
class PrimaryActionFeedbackStyle : public QGraphicsEffect {
    Q_OBJECT

public:
    // Gives `button` the feedback; the effect belongs to the button.
    static PrimaryActionFeedbackStyle* apply(QAbstractButton* button);

    // What the button is drawn with now.
    qreal currentOpacity() const;
    qreal currentScale() const;
    qreal currentShadowOpacity() const;

protected:
    QRectF boundingRectFor(const QRectF& rect) const override;
    void draw(QPainter* painter) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit PrimaryActionFeedbackStyle(QAbstractButton* button);
    void sync();

    QPointer<QAbstractButton> button_;
    AnimatedProgress* press_;
    AnimatedProgress* hover_;
    bool hovered_ = false;
};

}  // namespace klipta
