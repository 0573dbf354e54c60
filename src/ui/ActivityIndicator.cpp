/*
 * Draws a ring of spokes whose bright head steps round on a timer. Each tick advances the phase
 * and asks for a repaint, and painting derives the spokes' opacities from that phase alone. The
 * timer runs between the show and hide events; the phase is kept across a hide, so the turn
 * resumes where it stopped.
 */
#include "ui/ActivityIndicator.h"

#include <cmath>
#include <numbers>

#include <QPainter>
#include <QTimer>

#include "core/Animations.h"
#include "ui/ColorTokens.h"

namespace klipta {

namespace {

// The step is an integer division: 1000 / 12 gives 83 ms, so a turn takes 996 ms.
constexpr int kSpokes = 12;
// One spoke further every step: a full turn a second.
constexpr std::chrono::milliseconds kStep{1000 / kSpokes};

}  // namespace

ActivityIndicator::ActivityIndicator(qreal diameter, QWidget* parent)
    : QWidget(parent), diameter_(diameter), timer_(new QTimer(this)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("进行中"));
    timer_->setInterval(kStep);
    connect(timer_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % kSpokes;
        update();
    });
}

bool ActivityIndicator::isSpinning() const {
    return timer_->isActive();
}

QSize ActivityIndicator::sizeHint() const {
    const int side = static_cast<int>(std::ceil(diameter_));
    return QSize(side, side);
}

void ActivityIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (animations::enabled()) {
        timer_->start();
    }
}

void ActivityIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_->stop();
}

void ActivityIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const qreal outer = diameter_ / 2;
    const qreal inner = outer * 0.4;
    const QColor ink = palette().color(QPalette::WindowText);
    QPen pen(ink, std::max(1.2, diameter_ / 8), Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at the phase is the head; the ones behind it fade.
        const int age = (phase_ - i + kSpokes) % kSpokes;
        // Age 0 paints at full opacity and age 11 at 0.3. With phase 2, spoke 5 has age (2 - 5 +
        // 12) % 12 = 9; adding kSpokes keeps the remainder from going negative.
        pen.setColor(withOpacity(ink, 1.0 - 0.7 * age / (kSpokes - 1)));
        painter.setPen(pen);
        // The quarter turn subtracted puts spoke 0 at the top; as y grows downwards, rising
        // indices run clockwise.
        const double angle = 2 * std::numbers::pi * i / kSpokes - std::numbers::pi / 2;
        const QPointF direction(std::cos(angle), std::sin(angle));
        // The round cap reaches half a pen width past the end point, so the line stops that much
        // short to stay within the diameter.
        painter.drawLine(centre + direction * inner,
                         centre + direction * (outer - pen.widthF() / 2));
    }
}

}  // namespace klipta
