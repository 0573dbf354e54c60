#include "ui/FloatingStatusToast.h"

#include <cmath>

#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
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

QFont toastFont() {
    return typography::systemFont(typography::kCallout, QFont::Medium);
}

}  // namespace

SymbolName statusBannerSymbol(StatusBannerKind kind) {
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
    hide();
}

void FloatingStatusToast::setBanner(const std::optional<StatusBannerMessage>& banner) {
    if (fadeAnimation_ != nullptr) {
        fadeAnimation_->stop();
    }
    if (opacity_ != nullptr) {
        opacity_->setOpacity(1.0);
    }
    banner_ = banner;
    setAccessibleName(banner ? banner->text : QString());
    updateGeometry();
    adjustSize();
    setVisible(banner.has_value());
    update();
}

void FloatingStatusToast::present(const std::optional<StatusBannerMessage>& banner) {
    if (!animations::enabled()) {
        setBanner(banner);
        return;
    }
    if (banner) {
        const bool wasHidden = !isVisible() || !banner_;
        setBanner(banner);
        if (wasHidden) {
            // The first fade makes the effect; start it transparent.
            fade(1.0, false);
            fadeAnimation_->stop();
            opacity_->setOpacity(0.0);
            fadeAnimation_->setStartValue(0.0);
            fadeAnimation_->start();
        }
    } else if (isVisible()) {
        // The text stays while it fades out.
        fade(0.0, true);
    }
}

void FloatingStatusToast::fade(double to, bool hideAtEnd) {
    if (opacity_ == nullptr) {
        opacity_ = new QGraphicsOpacityEffect(this);
        opacity_->setOpacity(1.0);
        setGraphicsEffect(opacity_);
    }
    if (fadeAnimation_ == nullptr) {
        fadeAnimation_ = new QVariantAnimation(this);
        fadeAnimation_->setEasingCurve(AnimationTiming::easeOut());
    }
    fadeAnimation_->stop();
    fadeAnimation_->disconnect(this, nullptr);
    connect(fadeAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { opacity_->setOpacity(v.toDouble()); });
    if (hideAtEnd) {
        connect(fadeAnimation_, &QVariantAnimation::finished, this, [this] {
            banner_.reset();
            setAccessibleName(QString());
            hide();
        });
    }
    fadeAnimation_->setDuration(
        static_cast<int>(AppSurfaceStyle::transitionAnimation.duration.count()));
    fadeAnimation_->setStartValue(opacity_->opacity());
    fadeAnimation_->setEndValue(to);
    fadeAnimation_->start();
}

QSize FloatingStatusToast::sizeHint() const {
    const QFontMetricsF metrics(font());
    const qreal textWidth = banner_ ? metrics.horizontalAdvance(banner_->text) : 0;
    const qreal contentHeight = std::max(metrics.height(), kSymbolSize);
    return QSize(
        static_cast<int>(std::ceil(kPaddingX + kSymbolSize + kSpacing + textWidth + kPaddingX)),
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
    painter.drawText(QRectF(textX, 0, width() - textX - kPaddingX, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, banner_->text);
}

void FloatingStatusToast::changeEvent(QEvent* event) {
    GlassCapsule::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
    }
}

}  // namespace klipta
