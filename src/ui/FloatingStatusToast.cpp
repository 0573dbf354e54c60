/*
 * Shows a status message as a capsule that appears at once through setBanner() or animated through
 * present(). Both hand the message to showText(), which sets click behaviour and size, and then
 * drive applyPresentation(), the one place that turns the 0 to 1 progress into opacity and
 * position. The progress is kept in presentation_, so an animation can be interrupted and turned
 * round from where it stands. The toast never dismisses itself on a click: it emits
 * dismissRequested() and waits for its owner to change the message.
 */
#include "ui/FloatingStatusToast.h"

#include <cmath>

#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include "core/Animations.h"
#include "ui/Typography.h"

namespace klipta {

namespace {

constexpr qreal kPaddingX = 14;
constexpr qreal kPaddingY = 7;
constexpr qreal kSpacing = 6;
constexpr qreal kSymbolSize = 14;
constexpr qreal kCloseSize = 9;

QFont toastFont() {
    return typography::systemFont(typography::kCallout, QFont::Medium);
}

}  // namespace

SymbolName statusBannerSymbol(StatusBannerKind kind) {
    // There is no default label, so a compiler with switch warnings on points here when a kind is
    // added. The empty result is for values outside the listed cases.
    switch (kind) {
        case StatusBannerKind::success:
            return "checkmark.circle.fill"_sym;
        case StatusBannerKind::info:
            return "info.circle.fill"_sym;
        case StatusBannerKind::error:
            return "exclamationmark.circle.fill"_sym;
    }
    return {};
}

QColor statusBannerColor(StatusBannerKind kind, ColorScheme scheme) {
    switch (kind) {
        case StatusBannerKind::success:
            return AppStatusColor::success(scheme);
        case StatusBannerKind::info:
            return AppStatusColor::warning(scheme);
        case StatusBannerKind::error:
            return AppStatusColor::error(scheme);
    }
    return {};
}

FloatingStatusToast::FloatingStatusToast(QWidget* parent) : GlassCapsule(parent) {
    setFont(toastFont());
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // An explicit hide keeps a child toast hidden when its parent is shown; otherwise it would
    // appear with the parent, without a message.
    hide();
}

void FloatingStatusToast::setBanner(const std::optional<StatusBannerMessage>& banner) {
    // A running fade would go on writing its own progress over the values set below, and a
    // fade-out would hide the new message at its end.
    if (animation_ != nullptr) {
        animation_->stop();
    }
    showText(banner);
    applyPresentation(banner ? 1.0 : 0.0);
    setVisible(banner.has_value());
}

void FloatingStatusToast::present(const std::optional<StatusBannerMessage>& banner) {
    if (!animations::enabled()) {
        setBanner(banner);
        return;
    }
    if (banner) {
        // A toast on its way out comes back from where it is.
        const bool shown = isVisible() && banner_.has_value();
        showText(banner);
        if (!shown) {
            // Set before show(), so a hidden toast starts transparent and, when it slides, at the
            // parent's bottom edge instead of flashing at full strength.
            applyPresentation(0.0);
        }
        show();
        animateTo(1.0, false);
    } else if (isVisible()) {
        // The text stays while it leaves.
        animateTo(0.0, true);
    }
}

void FloatingStatusToast::setSlidesFromBottom(bool slides) {
    slides_ = slides;
    // Reapplying the current progress moves the toast at once, also halfway through an animation,
    // whose later steps read the new setting.
    applyPresentation(presentation_);
}

void FloatingStatusToast::setRestingPosition(const QPoint& topLeft) {
    resting_ = topLeft;
    applyPresentation(presentation_);
}

void FloatingStatusToast::showText(const std::optional<StatusBannerMessage>& banner) {
    // Stored first: sizeHint(), which adjustSize() asks below, measures the text and the close
    // mark from banner_.
    banner_ = banner;
    // Only a lasting message takes clicks; a transient one lets them through
    // to what lies under it.
    const bool lasting = banner && banner->lasting;
    setAttribute(Qt::WA_TransparentForMouseEvents, !lasting);
    setCursor(lasting ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setToolTip(lasting ? QStringLiteral("关闭提示") : QString());
    setAccessibleName(banner ? banner->text : QString());
    updateGeometry();
    // The top left corner stays put while the width follows the text, so an owner that centres the
    // toast has to place it again after a new message.
    adjustSize();
    update();
}

void FloatingStatusToast::animateTo(double target, bool hideAtEnd) {
    if (animation_ == nullptr) {
        animation_ = new QVariantAnimation(this);
        animation_->setEasingCurve(AnimationTiming::easeOut());
    }
    animation_->stop();
    // Drops the handlers of the previous run. Without this a fade-in that follows a fade-out would
    // still hide the toast when it finishes, and handlers would pile up with each run.
    animation_->disconnect(this, nullptr);
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { applyPresentation(v.toDouble()); });
    if (hideAtEnd) {
        connect(animation_, &QVariantAnimation::finished, this, [this] {
            // Cleared only now, as paintEvent() needs the message until the fade has ended.
            banner_.reset();
            setAccessibleName(QString());
            hide();
        });
    }
    animation_->setDuration(
        static_cast<int>(AppSurfaceStyle::transitionAnimation.duration.count()));
    // Starts from the progress last applied. A toast reversed at 0.4 runs from 0.4 to 1, and takes
    // the full duration for that shorter way.
    animation_->setStartValue(presentation_);
    animation_->setEndValue(target);
    animation_->start();
}

void FloatingStatusToast::applyPresentation(double presentation) {
    presentation_ = presentation;
    // The effect is made the first time the toast is less than fully shown, and is then kept; a
    // toast only ever set to 1 does without it.
    if (presentation < 1.0 && opacity_ == nullptr) {
        opacity_ = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(opacity_);
    }
    if (opacity_ != nullptr) {
        opacity_->setOpacity(presentation);
    }
    // Without a resting position the owner places the toast with move(), so its position is left
    // alone.
    if (!resting_) {
        return;
    }
    QPoint at = *resting_;
    if (slides_ && parentWidget() != nullptr) {
        // From just below the parent's bottom edge up to the resting place.
        const int distance = std::max(0, parentWidget()->height() - resting_->y());
        // With a parent 300 high and a resting y of 260 the distance is 40: progress 0 gives y
        // 300, 0.25 gives 290, and 1 gives 260.
        at.ry() += static_cast<int>(std::lround((1.0 - presentation) * distance));
    }
    move(at);
}

// Has to add up the same parts as paintEvent() lays out. A text 100 wide gives 14 + 14 + 6 + 100 +
// 14 = 148, and a lasting message adds 6 + 4 + 9 for the close mark, making 167.
QSize FloatingStatusToast::sizeHint() const {
    const QFontMetricsF metrics(font());
    const qreal textWidth = banner_ ? metrics.horizontalAdvance(banner_->text) : 0;
    const qreal contentHeight = std::max(metrics.height(), kSymbolSize);
    const qreal close = banner_ && banner_->lasting ? kSpacing + 4 + kCloseSize : 0;
    return QSize(static_cast<int>(
                     std::ceil(kPaddingX + kSymbolSize + kSpacing + textWidth + close + kPaddingX)),
                 static_cast<int>(std::ceil(kPaddingY + contentHeight + kPaddingY)));
}

void FloatingStatusToast::paintEvent(QPaintEvent* event) {
    GlassCapsule::paintEvent(event);
    if (!banner_) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = appearance::colorScheme(this);
    const QRectF symbolRect(kPaddingX, (height() - kSymbolSize) / 2.0, kSymbolSize, kSymbolSize);
    symbols::paint(painter, symbolRect, statusBannerSymbol(banner_->kind),
                   statusBannerColor(banner_->kind, scheme));
    painter.setFont(font());
    painter.setPen(AppSurfaceStyle::primaryForeground(palette()));
    const qreal textX = symbolRect.right() + kSpacing;
    qreal textRight = width() - kPaddingX;
    if (banner_->lasting) {
        const QRectF closeRect(width() - kPaddingX - kCloseSize, (height() - kCloseSize) / 2.0,
                               kCloseSize, kCloseSize);
        symbols::paint(painter, closeRect, "xmark"_sym,
                       AppSurfaceStyle::secondaryForeground(palette()));
        // Mirrors the close part of sizeHint(): at width 167 the text runs from 34 to 134, just
        // the 100 it was measured at.
        textRight = closeRect.left() - kSpacing - 4;
    }
    painter.drawText(QRectF(textX, 0, textRight - textX, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, banner_->text);
}

void FloatingStatusToast::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && banner_ && banner_->lasting &&
        rect().contains(event->position().toPoint())) {
        Q_EMIT dismissRequested();
        event->accept();
        return;
    }
    GlassCapsule::mouseReleaseEvent(event);
}

void FloatingStatusToast::changeEvent(QEvent* event) {
    GlassCapsule::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
    }
}

}  // namespace klipta
