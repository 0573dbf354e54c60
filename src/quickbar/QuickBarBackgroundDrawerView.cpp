#include "quickbar/QuickBarBackgroundDrawerView.h"

#include <cmath>

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "core/Animations.h"
#include "core/CapturePreferences.h"
#include "quickbar/QuickBarView.h"
#include "quickbar/QuickBarViewModel.h"
#include "ui/ColorTokens.h"
#include "ui/PanelButtons.h"
#include "ui/PanelFooter.h"
#include "ui/SymbolImage.h"
#include "ui/Typography.h"
#include "ui/WindowDragArea.h"

namespace klipta {

namespace {

constexpr double kCardRadius = 8;
constexpr double kPreviewInset = 3.5;
constexpr double kPreviewRadius = 5.5;
constexpr double kCardAspect = 1.6;

QPainterPath rounded(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// A symbol on the subtle fill, the status pill's tile.
class SymbolTile : public QWidget {
public:
    explicit SymbolTile(QWidget* parent) : QWidget(parent) { setFixedSize(23, 19); }

    void setSymbol(const SymbolName& symbol) {
        symbol_ = symbol;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(rounded(QRectF(rect()), 4), AppSurfaceStyle::controlSubtleFill(palette()));
        const double size = 10.5;
        symbols::paint(
            painter,
            QRectF(QRectF(rect()).center() - QPointF(size / 2, size / 2), QSizeF(size, size)),
            symbol_, withOpacity(AppSurfaceStyle::primaryForeground(palette()), 0.72));
    }

private:
    SymbolName symbol_;
};

// A capsule behind a label (the selection badge).
class CapsuleLabel : public QLabel {
public:
    explicit CapsuleLabel(QWidget* parent) : QLabel(parent) {
        setContentsMargins(8, 3, 8, 3);
        setFont(typography::systemFont(11, QFont::Medium));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    void setFullText(const QString& text) {
        full_ = text;
        setToolTip(text);
        elide();
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return QSize(metrics.horizontalAdvance(full_) + 16 + 2, metrics.height() + 6);
    }
    QSize minimumSizeHint() const override { return QSize(40, QFontMetrics(font()).height() + 6); }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillPath(rounded(QRectF(rect()), height() / 2.0),
                             AppSurfaceStyle::controlSubtleFill(palette()));
        }
        QLabel::paintEvent(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide() {
        // One line, shortened in the middle when the row is short of room.
        setText(QFontMetrics(font()).elidedText(full_, Qt::ElideMiddle, std::max(0, width() - 16)));
    }

    QString full_;
};

void setSecondaryText(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, AppSurfaceStyle::secondaryForeground(palette));
    widget->setPalette(palette);
}

}  // namespace

// BackgroundCard ----------------------------------------------------------

BackgroundCard::BackgroundCard(BackgroundChoiceItem item, CapturePreferences& preferences,
                               QWidget* parent)
    : QAbstractButton(parent), item_(std::move(item)), preferences_(preferences) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setToolTip(helpText());
    setAccessibleName(helpText());
    badge_ = new PanelSelectionBadge(this);
    badge_->hide();
}

QString BackgroundCard::helpText() const {
    switch (item_.kind()) {
        case BackgroundChoiceItem::Kind::none:
            return QStringLiteral("无背景");
        case BackgroundChoiceItem::Kind::solidPreset:
            return QStringLiteral("纯色 · ") + rawValue(item_.solidColorPreset());
        case BackgroundChoiceItem::Kind::gradient:
            return QStringLiteral("渐变 · ") + rawValue(item_.gradientPreset());
        case BackgroundChoiceItem::Kind::image:
            for (const BackgroundImageItem& picture : preferences_.backgroundImages()) {
                if (picture.id == item_.imageID()) {
                    return QStringLiteral("图片 · ") + picture.displayName;
                }
            }
            return QStringLiteral("图片 · 背景图片");
    }
    return {};
}

void BackgroundCard::setState(bool selected, bool focused, bool hovered) {
    selected_ = selected;
    focused_ = focused;
    hovered_ = hovered;
    badge_->setVisible(selected);
    update();
}

void BackgroundCard::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    const QSize badge = badge_->sizeHint();
    badge_->setGeometry(width() - 5 - badge.width(), height() - 5 - badge.height(), badge.width(),
                        badge.height());
}

void BackgroundCard::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    Q_EMIT hoverChanged(true);
}

void BackgroundCard::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    Q_EMIT hoverChanged(false);
}

void BackgroundCard::paintPicture(QPainter& painter, const QRectF& rect) {
    const QPalette& p = palette();
    auto centred = [&](const SymbolName& symbol, double size) {
        symbols::paint(painter,
                       QRectF(rect.center() - QPointF(size / 2, size / 2), QSizeF(size, size)),
                       symbol, AppSurfaceStyle::secondaryForeground(p));
    };
    switch (item_.kind()) {
        case BackgroundChoiceItem::Kind::none:
            painter.fillRect(rect, AppSurfaceStyle::controlSubtleFill(p));
            centred("rectangle.slash"_sym, 22);
            return;
        case BackgroundChoiceItem::Kind::solidPreset:
            painter.fillRect(rect, color(item_.solidColorPreset()).toQColor());
            return;
        case BackgroundChoiceItem::Kind::gradient: {
            QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
            const auto stops = colors(item_.gradientPreset());
            for (std::size_t i = 0; i < stops.size(); ++i) {
                gradient.setColorAt(static_cast<double>(i) / (stops.size() - 1), stops[i]);
            }
            painter.fillRect(rect, gradient);
            return;
        }
        case BackgroundChoiceItem::Kind::image: {
            const QImage thumbnail = preferences_.assetStore().thumbnails().value(item_.imageID());
            if (!thumbnail.isNull()) {
                const QSizeF fill =
                    QSizeF(thumbnail.size()).scaled(rect.size(), Qt::KeepAspectRatioByExpanding);
                painter.drawImage(
                    QRectF(rect.center() - QPointF(fill.width() / 2, fill.height() / 2), fill),
                    thumbnail);
                return;
            }
            painter.fillRect(rect, AppSurfaceStyle::controlSubtleFill(p));
            centred("photo"_sym, 14);
            return;
        }
    }
}

void BackgroundCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = appearance::colorScheme(this);
    const bool dark = scheme == ColorScheme::dark;
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1);
    if (!dark) {
        // A faint shadow half a point below the card.
        painter.fillPath(rounded(body.translated(0, 0.5), kCardRadius), QColor(0, 0, 0, 8));
    }
    painter.fillPath(rounded(body, kCardRadius),
                     AppSurfaceStyle::cardFill(scheme, selected_, hovered_));

    const QRectF preview =
        body.adjusted(kPreviewInset, kPreviewInset, -kPreviewInset, -kPreviewInset);
    const QPainterPath previewShape = rounded(preview, kPreviewRadius);
    painter.save();
    painter.setClipPath(previewShape);
    paintPicture(painter, preview);
    painter.restore();
    if (!focused_) {
        painter.setPen(
            QPen(dark ? QColor::fromRgbF(1, 1, 1, 0.12) : QColor::fromRgbF(0, 0, 0, 0.10), 0.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(rounded(preview.adjusted(0.25, 0.25, -0.25, -0.25), kPreviewRadius));
    }

    double width = 0.75;
    QColor border;
    if (focused_) {
        width = 2;
        border = AppSurfaceStyle::focusRingColor();
    } else if (dark) {
        border = QColor::fromRgbF(1, 1, 1, hovered_ ? 0.24 : 0.09);
        width = hovered_ ? 1 : 0.75;
    } else {
        border = QColor::fromRgbF(0, 0, 0, hovered_ ? 0.18 : 0.07);
        width = hovered_ ? 1 : 0.75;
    }
    painter.setPen(QPen(border, width));
    painter.setBrush(Qt::NoBrush);
    const double inset = width / 2;
    painter.drawPath(rounded(body.adjusted(inset, inset, -inset, -inset), kCardRadius - inset));
}

// QuickBarBackgroundDrawerView ----------------------------------------------

int QuickBarBackgroundDrawerView::columnCount(double width) {
    const double usable = std::max(width - 2.0 * kGridHorizontalPadding, 1.0);
    return std::max(3, static_cast<int>(std::floor((usable + kGridSpacing) /
                                                   (kMinimumCardWidth + kGridSpacing))));
}

QString QuickBarBackgroundDrawerView::selectionText(const CapturePreferences& preferences) {
    return currentBackgroundDescription(preferences);
}

QuickBarBackgroundDrawerView::QuickBarBackgroundDrawerView(CapturePreferences& preferences,
                                                           QuickBarViewModel& model,
                                                           QWidget* parent)
    : QWidget(parent), preferences_(preferences), model_(model) {
    AppAccent::applyControlTint(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // 1. The sub-toolbar.
    auto* toolbar = new QWidget(this);
    toolbar->setFixedHeight(36);
    auto* toolbarRow = new QHBoxLayout(toolbar);
    toolbarRow->setContentsMargins(kGridHorizontalPadding, 0, kGridHorizontalPadding, 0);
    toolbarRow->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("选择背景"), toolbar);
    title->setFont(typography::systemFont(12.5, QFont::DemiBold));
    toolbarRow->addWidget(title);
    auto* badge = new CapsuleLabel(toolbar);
    setSecondaryText(badge);
    badge_ = badge;
    toolbarRow->addWidget(badge_);
    toolbarRow->addWidget(new WindowDragArea(toolbar), 1);
    auto* collapse = new PanelTopBarIconButton(
        "chevron.up"_sym, QStringLiteral("收起背景选择 (Esc)"), std::nullopt, 12.5, toolbar);
    collapse->setFocusPolicy(Qt::NoFocus);
    connect(collapse, &QAbstractButton::clicked, this,
            &QuickBarBackgroundDrawerView::collapseRequested);
    toolbarRow->addWidget(collapse);
    column->addWidget(toolbar);

    // 2. The grid, scrolling without visible bars.
    scrollArea_ = new QScrollArea(this);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setWidgetResizable(false);
    scrollArea_->viewport()->setAutoFillBackground(false);
    scrollArea_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scrollArea_->viewport()->installEventFilter(this);
    grid_ = new QWidget;
    scrollArea_->setWidget(grid_);
    // The scroll area fills its content by default; the glass shows through.
    grid_->setAutoFillBackground(false);
    column->addWidget(scrollArea_, 1);

    // 3. The padding row.
    paddingRow_ = new QWidget(this);
    paddingRow_->setFixedHeight(40);
    auto* paddingLayout = new QHBoxLayout(paddingRow_);
    paddingLayout->setContentsMargins(kGridHorizontalPadding, 0, kGridHorizontalPadding, 0);
    paddingLayout->setSpacing(12);
    auto* paddingLabel = new QLabel(QStringLiteral("四周留白"), paddingRow_);
    paddingLabel->setFont(typography::systemFont(11.5, QFont::Medium));
    setSecondaryText(paddingLabel);
    paddingLayout->addWidget(paddingLabel);
    // Steps of 8 points from 0 to 160.
    slider_ = new QSlider(Qt::Horizontal, paddingRow_);
    slider_->setRange(0, 20);
    slider_->setPageStep(1);
    slider_->setFocusPolicy(Qt::NoFocus);
    slider_->setAccessibleName(QStringLiteral("四周留白"));
    connect(slider_, &QSlider::valueChanged, this,
            [this](int step) { preferences_.setPadding(step * 8.0); });
    paddingLayout->addWidget(slider_, 1);
    paddingValue_ = new QLabel(paddingRow_);
    QFont digits = typography::systemFont(11, QFont::Medium);
    digits.setStyleHint(QFont::Monospace);
    paddingValue_->setFont(digits);
    paddingValue_->setFixedWidth(44);
    paddingValue_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setSecondaryText(paddingValue_);
    paddingLayout->addWidget(paddingValue_);
    column->addWidget(paddingRow_);

    // 4. The footer: the status pill and the keys.
    auto* footer = new PanelFooter(kGridHorizontalPadding, this);
    footerRow_ = new QWidget;
    // The row takes the footer's width, whatever its content would like: the
    // variant that fits is chosen from that width.
    footerRow_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* footerLayout = new QHBoxLayout(footerRow_);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->setSpacing(0);
    statusPill_ = new QWidget(footerRow_);
    auto* pillLayout = new QHBoxLayout(statusPill_);
    pillLayout->setContentsMargins(0, 0, 0, 0);
    pillLayout->setSpacing(6);
    statusTile_ = new SymbolTile(statusPill_);
    pillLayout->addWidget(statusTile_);
    statusLabel_ = new QLabel(statusPill_);
    pillLayout->addWidget(statusLabel_);
    footerLayout->addWidget(statusPill_);
    footerLayout->addStretch(1);
    footerLayout->addSpacing(16);
    hints_ = new QWidget(footerRow_);
    auto* hintsLayout = new QHBoxLayout(hints_);
    hintsLayout->setContentsMargins(0, 0, 0, 0);
    hintsLayout->setSpacing(12);
    navigationHint_ =
        new PanelFooterKeyHint(QStringLiteral("↑↓←→"), QStringLiteral("切换"), hints_);
    hintsLayout->addWidget(navigationHint_);
    hintsLayout->addWidget(
        new PanelFooterKeyHint(QStringLiteral("↵"), QStringLiteral("应用"), hints_));
    hintsLayout->addWidget(
        new PanelFooterKeyHint(QStringLiteral("Esc"), QStringLiteral("收起"), hints_));
    hints_->setToolTip(QStringLiteral("↑↓←→ 切换背景 · ↵ 或空格应用 · Esc 收起"));
    footerLayout->addWidget(hints_);
    footer->setContent(footerRow_);
    footerRow_->installEventFilter(this);
    column->addWidget(footer);

    for (const auto signal :
         {&CapturePreferences::styleChanged, &CapturePreferences::colorChanged,
          &CapturePreferences::gradientChanged, &CapturePreferences::selectedImageIDChanged,
          &CapturePreferences::paddingChanged, &CapturePreferences::useRealBackdropFusionChanged,
          &CapturePreferences::backgroundAssetsChanged}) {
        connect(&preferences_, signal, this, &QuickBarBackgroundDrawerView::sync);
    }
    connect(&preferences_, &CapturePreferences::backgroundImagesChanged, this,
            &QuickBarBackgroundDrawerView::rebuildCards);
    connect(&model_, &QuickBarViewModel::backgroundFocusedItemChanged, this,
            &QuickBarBackgroundDrawerView::sync);
    connect(&model_, &QuickBarViewModel::backgroundNavNonceChanged, this,
            &QuickBarBackgroundDrawerView::scrollToFocused);
    rebuildCards();
}

void QuickBarBackgroundDrawerView::rebuildCards() {
    qDeleteAll(cards_);
    cards_.clear();
    for (const BackgroundChoiceItem& item : BackgroundChoiceItem::allItems(preferences_)) {
        auto* card = new BackgroundCard(item, preferences_, grid_);
        const QString id = item.id();
        connect(card, &BackgroundCard::hoverChanged, this,
                [this, id](bool inside) { setHover(id, inside); });
        connect(card, &QAbstractButton::clicked, this, [this, item] {
            model_.setBackgroundFocusedItem(item);
            item.apply(preferences_);
        });
        card->show();
        cards_.append(card);
    }
    layoutGrid();
    sync();
}

void QuickBarBackgroundDrawerView::layoutGrid() {
    const int width = scrollArea_->viewport()->width();
    const int columns = columnCount(width);
    const double usable = std::max(width - 2.0 * kGridHorizontalPadding, 1.0);
    const double cardWidth = std::max(10.0, (usable - (columns - 1) * kGridSpacing) / columns);
    const double cardHeight = cardWidth / kCardAspect;
    for (int i = 0; i < cards_.size(); ++i) {
        const int row = i / columns;
        const int col = i % columns;
        const double x = kGridHorizontalPadding + col * (cardWidth + kGridSpacing);
        const double y = 4 + row * (cardHeight + kGridSpacing);
        cards_[i]->setGeometry(QRectF(x, y, cardWidth, cardHeight).toRect());
    }
    const int rows =
        cards_.isEmpty() ? 0 : (static_cast<int>(cards_.size()) + columns - 1) / columns;
    const double height = 4 + rows * cardHeight + std::max(0, rows - 1) * kGridSpacing + 10;
    grid_->resize(width, static_cast<int>(std::ceil(height)));
    if (columns != laidOutColumns_) {
        laidOutColumns_ = columns;
        model_.setBackgroundGridColumnCount(columns);
    }
}

void QuickBarBackgroundDrawerView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutGrid();
    syncFooterVariant();
}

bool QuickBarBackgroundDrawerView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (watched == scrollArea_->viewport()) {
            layoutGrid();
        } else if (watched == footerRow_) {
            syncFooterVariant();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void QuickBarBackgroundDrawerView::syncFooterVariant() {
    // The arrow hint shows only when the whole row fits uncompressed.
    navigationHint_->setVisible(true);
    const int needed = statusPill_->sizeHint().width() + 16 + hints_->sizeHint().width();
    navigationHint_->setVisible(footerRow_->width() >= needed);
}

void QuickBarBackgroundDrawerView::setHover(const QString& id, bool inside) {
    if (inside) {
        hoveredID_ = id;
    } else if (hoveredID_ == id) {
        hoveredID_.reset();
    }
    sync();
}

void QuickBarBackgroundDrawerView::sync() {
    const BackgroundStyle style = preferences_.style();
    const std::optional<BackgroundChoiceItem> focused = model_.backgroundFocusedItem();
    for (BackgroundCard* card : std::as_const(cards_)) {
        const BackgroundChoiceItem& item = card->item();
        bool selected = false;
        switch (item.kind()) {
            case BackgroundChoiceItem::Kind::none:
                selected = style == BackgroundStyle::none;
                break;
            case BackgroundChoiceItem::Kind::solidPreset:
                selected =
                    style == BackgroundStyle::solid &&
                    matchingSolidColorPreset(preferences_.color()) == item.solidColorPreset();
                break;
            case BackgroundChoiceItem::Kind::gradient:
                selected = style == BackgroundStyle::gradient &&
                           preferences_.gradient() == item.gradientPreset();
                break;
            case BackgroundChoiceItem::Kind::image: {
                // Stricter than the current selection: only the picture the
                // settings name.
                selected = style == BackgroundStyle::image &&
                           preferences_.selectedImageID() == item.imageID();
                const bool inLibrary = std::any_of(
                    preferences_.backgroundImages().cbegin(),
                    preferences_.backgroundImages().cend(),
                    [&](const BackgroundImageItem& p) { return p.id == item.imageID(); });
                if (inLibrary && !preferences_.assetStore().thumbnails().contains(item.imageID())) {
                    for (const BackgroundImageItem& picture : preferences_.backgroundImages()) {
                        if (picture.id == item.imageID()) {
                            preferences_.assetStore().scheduleThumbnailLoad(picture);
                        }
                    }
                }
                break;
            }
        }
        card->setState(selected, focused == item, hoveredID_ == item.id());
    }

    static_cast<CapsuleLabel*>(badge_)->setFullText(selectionText(preferences_));

    const double padding = preferences_.padding();
    {
        const QSignalBlocker block(slider_);
        slider_->setValue(static_cast<int>(std::lround(padding / 8.0)));
    }
    slider_->setAccessibleDescription(QStringLiteral("%1 点").arg(static_cast<int>(padding)));
    paddingValue_->setText(QStringLiteral("%1 pt").arg(static_cast<int>(padding)));
    const bool none = style == BackgroundStyle::none;
    paddingRow_->setEnabled(!none);
    paddingRow_->setToolTip(none ? QStringLiteral("选择背景后可调整四周留白")
                                 : QStringLiteral("调整截图与背景边缘的距离"));
    auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(paddingRow_->graphicsEffect());
    if (opacity == nullptr) {
        opacity = new QGraphicsOpacityEffect(paddingRow_);
        paddingRow_->setGraphicsEffect(opacity);
    }
    opacity->setOpacity(none ? 0.45 : 1.0);

    auto* tile = static_cast<SymbolTile*>(statusTile_);
    if (none) {
        tile->setSymbol("rectangle.slash"_sym);
        statusLabel_->setText(QStringLiteral("无背景"));
        statusPill_->setToolTip(QStringLiteral("当前不添加背景"));
    } else if (preferences_.useRealBackdropFusion()) {
        tile->setSymbol("sparkles"_sym);
        statusLabel_->setText(QStringLiteral("玻璃融合"));
        statusPill_->setToolTip(QStringLiteral("玻璃融合背景：已开启"));
    } else {
        tile->setSymbol("square.stack"_sym);
        statusLabel_->setText(QStringLiteral("普通拼贴"));
        statusPill_->setToolTip(QStringLiteral("普通拼贴背景"));
    }
    syncFooterVariant();
}

void QuickBarBackgroundDrawerView::scrollToFocused() {
    const auto focused = model_.backgroundFocusedItem();
    if (!focused) {
        return;
    }
    for (BackgroundCard* card : std::as_const(cards_)) {
        if (card->item() == *focused) {
            // The card in the vertical middle, as far as the content allows.
            QScrollBar* bar = scrollArea_->verticalScrollBar();
            const int target =
                std::clamp(card->geometry().center().y() - scrollArea_->viewport()->height() / 2,
                           bar->minimum(), bar->maximum());
            if (!animations::enabled()) {
                bar->setValue(target);
                return;
            }
            auto* animation = new QVariantAnimation(bar);
            animation->setStartValue(bar->value());
            animation->setEndValue(target);
            animation->setDuration(
                static_cast<int>(AppSurfaceStyle::selectionAnimation.duration.count()));
            animation->setEasingCurve(AnimationTiming::easeOut());
            connect(animation, &QVariantAnimation::valueChanged, bar,
                    [bar](const QVariant& v) { bar->setValue(v.toInt()); });
            animation->start(QAbstractAnimation::DeleteWhenStopped);
            return;
        }
    }
}

}  // namespace klipta
