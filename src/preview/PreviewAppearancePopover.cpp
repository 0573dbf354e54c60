/*
 * Lets the user step the padding, corner radius and shadow of a composed capture. A press reads
 * the current value from the session, moves it to the next grid step and writes the whole style
 * back; nothing is stored here but the widgets and the arrow's position. sync is the way back,
 * setting labels, enabled states and visibility from the session. pointAt fixes the position and
 * arrowX_, from which the panel outline and the window mask are both built.
 */
#include "preview/PreviewAppearancePopover.h"

#include <algorithm>
#include <cmath>

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include "preview/PreviewEditorSession.h"
#include "ui/ColorTokens.h"
#include "ui/GlassPanel.h"
#include "ui/Typography.h"

namespace klipta {

namespace {

// Slack for comparing a value with the ends of its range: multiples of 0.05 are not exact in
// binary, so a shadow stepped up to 1 may miss it by a hair.
constexpr double kEpsilon = 1e-6;

// Cuts the fraction off instead of rounding, so 7.9 reads "7 pt".
QString pointsLabel(double value) {
    return QString::number(static_cast<long long>(std::trunc(value))) + QStringLiteral(" pt");
}

}  // namespace

CompositionStepButton::CompositionStepButton(const SymbolName& symbol, const QString& title,
                                             QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
    setToolTip(title);
    setAccessibleName(title);
    setAutoRepeat(true);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::TabFocus);
}

void CompositionStepButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(shape, isDown() ? AppSurfaceStyle::controlActiveFill(palette())
                                     : AppSurfaceStyle::controlSubtleFill(palette()));
    const QColor tint = isEnabled() ? AppSurfaceStyle::controlIconPrimary(palette())
                                    : AppSurfaceStyle::controlIconDisabled(palette());
    // At the hinted 26 by 26 size the icon's centre moves from (6, 6) to (13, 13), which leaves a
    // 7 pixel border around it.
    const QRectF icon(QPointF(0, 0), QSizeF(12, 12));
    symbols::paint(painter, icon.translated(QRectF(rect()).center() - icon.center()), symbol_,
                   tint);
}

PreviewAppearancePopover::PreviewAppearancePopover(PreviewEditorSession* session, QWidget* parent)
    : GlassPanel(kCornerRadius, parent, Qt::Popup), session_(session) {
    setMaterial(GlassMaterial::regular);
    AppAccent::applyControlTint(this);
    setFixedWidth(260);
    arrowX_ = width() / 2.0;

    auto* column = new QVBoxLayout(this);
    // The arrow takes the top strip of the window, so the content starts that much lower.
    column->setContentsMargins(18, 18 + static_cast<int>(kArrowHeight), 18, 18);
    column->setSpacing(18);
    auto* title = new QLabel(QStringLiteral("外观"), this);
    title->setFont(typography::systemFont(13, QFont::DemiBold));
    column->addWidget(title);

    // The order matters: the row accessors and sync find padding, corner radius and shadow at
    // indexes 0, 1 and 2.
    fields_ = {
        Field{QStringLiteral("留白"), &CaptureCompositionStyle::padding, 0, 160, 8, pointsLabel},
        Field{QStringLiteral("圆角"), &CaptureCompositionStyle::cornerRadius, 0, 32, 2,
              pointsLabel},
        Field{QStringLiteral("阴影"), &CaptureCompositionStyle::shadowStrength, 0, 1, 0.05,
              [](double v) {
                  return QString::number(static_cast<long long>(std::round(v * 100))) +
                         QLatin1Char('%');
              }},
    };
    for (const Field& field : fields_) {
        rows_ << makeRow(field);
        column->addWidget(rows_.last().widget);
    }
    sync();
}

PreviewAppearancePopover::Row PreviewAppearancePopover::makeRow(const Field& field) {
    Row row;
    row.widget = new QWidget(this);
    auto* layout = new QHBoxLayout(row.widget);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(field.title, row.widget);
    title->setFont(typography::systemFont(typography::kCallout));
    layout->addWidget(title);
    layout->addStretch(1);
    layout->addSpacing(12);
    auto* group = new QHBoxLayout;
    group->setSpacing(4);
    row.minus =
        new CompositionStepButton("minus"_sym, QStringLiteral("减少") + field.title, row.widget);
    row.value = new QLabel(row.widget);
    row.value->setFixedWidth(54);
    row.value->setAlignment(Qt::AlignCenter);
    row.value->setFont(typography::monospacedFont(typography::kCallout));
    row.value->setAccessibleName(field.title);
    row.plus =
        new CompositionStepButton("plus"_sym, QStringLiteral("增加") + field.title, row.widget);
    group->addWidget(row.minus);
    group->addWidget(row.value);
    group->addWidget(row.plus);
    layout->addLayout(group);

    // The handlers keep copies of these values because they outlive the field reference passed in.
    const auto member = field.member;
    const double lowest = field.lowest;
    const double highest = field.highest;
    const double step = field.step;
    // The value is read at each press. The session records an accepted style at once, before the
    // picture is rendered, so presses repeated by holding the button add up.
    connect(row.minus, &QAbstractButton::clicked, this, [this, member, lowest, step] {
        write(member, steppedDown(read(member), lowest, step));
    });
    connect(row.plus, &QAbstractButton::clicked, this, [this, member, highest, step] {
        write(member, steppedUp(read(member), highest, step));
    });
    return row;
}

// Rounding to the grid pulls in values that lie off it: 13 with step 8 gives round(5 / 8) * 8 = 8,
// and from 3 the result is held at the lowest value.
double PreviewAppearancePopover::steppedDown(double value, double lowest, double step) {
    return std::max(lowest, std::round((value - step) / step) * step);
}

// From 13 with step 8 this gives round(21 / 8) * 8 = 24; from 158 the grid would give 168, and the
// limit of 160 holds it back.
double PreviewAppearancePopover::steppedUp(double value, double highest, double step) {
    return std::min(highest, std::round((value + step) / step) * step);
}

double PreviewAppearancePopover::read(double CaptureCompositionStyle::*member) const {
    if (!session_ || !session_->compositionStyle()) {
        return 0;
    }
    return (*session_->compositionStyle()).*member;
}

// Sends a full copy of the style with one member changed, so the other two settings stay as the
// session has them.
void PreviewAppearancePopover::write(double CaptureCompositionStyle::*member, double value) {
    if (!session_ || !session_->compositionStyle()) {
        return;  // nothing to restyle
    }
    CaptureCompositionStyle style = *session_->compositionStyle();
    style.*member = value;
    session_->setCompositionStyle(style);
}

// The constructor calls this once; later session changes show here only after another call.
void PreviewAppearancePopover::sync() {
    if (!session_) {
        return;
    }
    const bool editing = session_->isEditing();
    const auto& composition = session_->composition();
    for (int i = 0; i < rows_.size(); ++i) {
        const Field& field = fields_[i];
        const Row& row = rows_[i];
        const double value = read(field.member);
        row.value->setText(field.label(value));
        row.value->setAccessibleDescription(row.value->text());
        row.minus->setEnabled(editing && !(value <= field.lowest + kEpsilon));
        row.plus->setEnabled(editing && !(value >= field.highest - kEpsilon));
    }
    // Padding help: a glass background keeps its place and scale.
    rows_[0].widget->setToolTip(composition && composition->backgroundReferenceRect()
                                    ? QStringLiteral("调整外围留白，玻璃融合背景保持原有位置与缩放")
                                    : QStringLiteral("调整截图四周留白"));
    // The same two kinds of capture for which the session starts with a corner radius of 0.
    rows_[1].widget->setVisible(composition && !composition->isWindow() &&
                                !composition->preservesForegroundOutline());
    rows_[1].widget->setToolTip(QStringLiteral("调整区域截图圆角"));

    const auto& style = session_->compositionStyle();
    const bool shadowDisabled = !style || style->padding <= 0;
    Row& shadow = rows_[2];
    // Disabling the row's widget also disables its two buttons, whatever the loop above set for
    // them.
    shadow.widget->setEnabled(editing && !shadowDisabled);
    shadow.widget->setToolTip(shadowDisabled ? QStringLiteral("留白大于 0 时可调整阴影")
                                             : QStringLiteral("调整阴影强度"));
    // The effect is made on the first call and reused after that; the widget owns it.
    auto* dim = qobject_cast<QGraphicsOpacityEffect*>(shadow.widget->graphicsEffect());
    if (!dim) {
        dim = new QGraphicsOpacityEffect(shadow.widget);
        shadow.widget->setGraphicsEffect(dim);
    }
    dim->setOpacity(shadowDisabled ? 0.45 : 1.0);
    // Showing or hiding the corner radius row changes the height the popover needs.
    adjustSize();
}

void PreviewAppearancePopover::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The attribute has to be set before the base handler runs: that handler closes a popup on an
// outside press, and Qt would then replay the press to the widget underneath.
void PreviewAppearancePopover::mousePressEvent(QMouseEvent* event) {
    if (toggle_ && !rect().contains(event->position().toPoint())) {
        const QPoint global = event->globalPosition().toPoint();
        if (QRect(toggle_->mapToGlobal(QPoint(0, 0)), toggle_->size()).contains(global)) {
            setAttribute(Qt::WA_NoMouseReplay);
        }
    }
    QWidget::mousePressEvent(event);
}

// Tied to hiding rather than to a key or a press, so every way of closing the popover is reported.
void PreviewAppearancePopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    Q_EMIT dismissed();
}

QRectF PreviewAppearancePopover::panelRect() const {
    return QRectF(0, kArrowHeight, width(), height() - kArrowHeight);
}

QPainterPath PreviewAppearancePopover::panelShape() const {
    QPainterPath arrow;
    // The arrow's base lies one pixel inside the panel, so the union leaves no seam between them.
    arrow.moveTo(arrowX_ - kArrowHalfWidth, kArrowHeight + 1);
    arrow.lineTo(arrowX_, 0);
    arrow.lineTo(arrowX_ + kArrowHalfWidth, kArrowHeight + 1);
    arrow.closeSubpath();
    return glass::roundedShape(panelRect(), kCornerRadius).united(arrow);
}

QRegion PreviewAppearancePopover::windowMask() const {
    QRegion region = glass::roundedRegion(panelRect(), kCornerRadius);
    // The arrow, row by row: it widens from its point to its base.
    for (int row = 0; row < static_cast<int>(kArrowHeight); ++row) {
        // With a height of 8 and a half width of 9, row 0 spans 1.125 to each side and row 7 the
        // full 9. Rounding outwards keeps partly covered pixels inside the mask.
        const qreal half = kArrowHalfWidth * (row + 1) / kArrowHeight;
        const int left = static_cast<int>(std::floor(arrowX_ - half));
        const int right = static_cast<int>(std::ceil(arrowX_ + half));
        region += QRect(left, row, right - left, 1);
    }
    return region;
}

void PreviewAppearancePopover::pointAt(const QPoint& tip) {
    adjustSize();
    int x = tip.x() - width() / 2;
    if (QScreen* screen = QGuiApplication::screenAt(tip)) {
        const QRect area = screen->availableGeometry();
        // The inner max keeps the upper bound from falling below the lower one on a screen
        // narrower than the popover, which std::clamp does not allow.
        x = std::clamp(x, area.left() + 8, std::max(area.left() + 8, area.right() - 8 - width()));
    }
    // The arrow stays on the straight part of the top edge.
    const qreal inset = kCornerRadius + kArrowHalfWidth;
    // The inset is 12 + 9 = 21, so at a width of 260 the arrow stays between 21 and 239. A tip
    // only 2 pixels from the panel's left edge therefore gets its arrow at 21.
    arrowX_ = std::clamp<qreal>(tip.x() - x, inset, std::max(inset, width() - inset));
    move(x, tip.y());
    // The outline and mask depend on arrowX_, so they are refreshed after it is set.
    updateWindowShape();
    update();
}

QPoint PreviewAppearancePopover::arrowTip() const {
    return mapToGlobal(QPoint(static_cast<int>(std::lround(arrowX_)), 0));
}

}  // namespace klipta
