/*
 * Builds the quick bar: painted icon buttons in a top bar, and the window that holds this bar
 * above an optional drawer. Preferences and the view model are the shared state; their change
 * signals run sync functions that recompute the looks and push them into the widgets. Clicks and
 * hovers travel the other way: a button reports to QuickBarTopBar, which writes the focus or a
 * preference or emits a request, and QuickBarView relays the requests outwards. Buttons therefore
 * do not decide their own focused, active or hovered look.
 */
#include "quickbar/QuickBarView.h"

#include <cmath>

#include <QEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "core/CapturePreferences.h"
#include "quickbar/QuickBarBackgroundDrawerView.h"
#include "quickbar/SavedScreenshotStore.h"
#include "quickbar/SavedScreenshotsView.h"
#include "ui/AnimatedProgress.h"
#include "ui/ColorTokens.h"
#include "ui/WindowDragArea.h"

namespace klipta {

namespace {

constexpr double kSymbolSize = 17;
constexpr double kButtonRadius = 9;

// Six dots in two columns: the handle that moves the bar.
class DragHandle : public QWidget {
public:
    explicit DragHandle(QWidget* parent) : QWidget(parent) {
        // The size is fixed before the drag area is laid out, because rect() below must already be
        // the final 14 by 32 for the area to cover the whole handle.
        setFixedSize(14, 32);
        setToolTip(QStringLiteral("拖动移动快速启动条"));
        area_ = new WindowDragArea(this);
        area_->setGeometry(rect());
        area_->setToolTip(toolTip());
    }

    WindowDragArea* area() const { return area_; }
    void setHovered(bool hovered) {
        if (hovered_ != hovered) {
            hovered_ = hovered;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(
            withOpacity(AppSurfaceStyle::primaryForeground(palette()), hovered_ ? 0.56 : 0.26));
        // Two dots of 2.5 three points apart, three rows three points apart.
        const double d = 2.5;
        const double gap = 3;
        const double w = 2 * d + gap;
        const double h = 3 * d + 2 * gap;
        // The block of dots is 2 × 2.5 + 3 = 8 wide and 3 × 2.5 + 2 × 3 = 13.5 high, so in the 14
        // by 32 handle it starts at (3, 9.25), and neighbouring dots start 5.5 apart.
        const QPointF origin((width() - w) / 2, (height() - h) / 2);
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 2; ++column) {
                painter.drawEllipse(
                    QRectF(origin.x() + column * (d + gap), origin.y() + row * (d + gap), d, d));
            }
        }
    }

private:
    WindowDragArea* area_;
    bool hovered_ = false;
};

class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedSize(1, 26); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), AppSurfaceStyle::dividerColor(palette()));
    }
};

// Adds a nested row with its own spacing, so buttons of one group can sit closer than the groups
// do. The outer row owns the new layout; callers use the pointer just to add widgets.
QHBoxLayout* group(QHBoxLayout* row, int spacing) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    row->addLayout(layout);
    return layout;
}

QPainterPath roundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

}  // namespace

// Picks a dark or light symbol colour for a solid background by its relative luminance: each sRGB
// channel is made linear, then weighted by how bright the eye sees it.
QColor solidPreviewForeground(const Rgb& color) {
    auto linear = [](double c) {
        // std::clamp would let a NaN through and the luminance would become NaN too, so such a
        // channel counts as 0.
        c = std::isnan(c) ? 0.0 : std::clamp(c, 0.0, 1.0);
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const double luminance =
        0.2126 * linear(color.r) + 0.7152 * linear(color.g) + 0.0722 * linear(color.b);
    // At a luminance of about 0.179 black and white have equal contrast. A grey of 0.5 comes to
    // about 0.214 and gets the dark symbol; a grey of 0.4 comes to about 0.133 and gets the light
    // one.
    return luminance > 0.179 ? QColor::fromRgbF(0, 0, 0, 0.85) : QColor::fromRgbF(1, 1, 1, 0.95);
}

// Names the background's kind and, where there is one, the choice within it. A colour that matches
// no preset is called custom, and an image style without a selected item gives the kind alone.
QString currentBackgroundDescription(const CapturePreferences& preferences) {
    switch (preferences.style()) {
        case BackgroundStyle::none:
            return QStringLiteral("无背景");
        case BackgroundStyle::solid: {
            const auto preset = matchingSolidColorPreset(preferences.color());
            return QStringLiteral("纯色 · ") +
                   (preset ? rawValue(*preset) : QStringLiteral("自定义"));
        }
        case BackgroundStyle::gradient:
            return QStringLiteral("渐变 · ") + rawValue(preferences.gradient());
        case BackgroundStyle::image:
            if (const auto item = preferences.selectedBackgroundItem()) {
                return QStringLiteral("图片 · ") + item->displayName;
            }
            return QStringLiteral("图片");
    }
    // Reached just for a style value outside the enum, since each case above returns.
    return {};
}

// QuickBarIconButton ------------------------------------------------------

QuickBarIconButton::QuickBarIconButton(QString hoverID, QuickBarItem item, QWidget* parent)
    : QAbstractButton(parent),
      hoverID_(std::move(hoverID)),
      item_(item),
      hoverProgress_(new AnimatedProgress(
          AppSurfaceStyle::hoverAnimation, [this] { update(); }, this)) {
    // paintEvent builds its box from the same 38 by 36, so the two must change together.
    setFixedSize(38, 36);
    // The bar's keyboard focus is the model's, drawn by the bar itself.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void QuickBarIconButton::setSymbol(const SymbolName& symbol) {
    if (symbol_ != symbol) {
        symbol_ = symbol;
        update();
    }
}

void QuickBarIconButton::setSecondary(bool secondary) {
    secondary_ = secondary;
    update();
}

// Takes the look that QuickBarTopBar::sync() worked out. Since sync() runs on many unrelated
// changes, an unchanged state returns early and leaves the hover animation alone.
void QuickBarIconButton::setState(bool focused, bool active, bool hovered) {
    if (focused_ == focused && active_ == active && hovered_ == hovered) {
        return;
    }
    focused_ = focused;
    active_ = active;
    hovered_ = hovered;
    hoverProgress_->setTarget(hovered);
    update();
}

// paintEvent sets this opacity on the painter before drawing, so it fades the fill and the label
// together.
void QuickBarIconButton::setContentOpacity(double opacity) {
    if (opacity_ != opacity) {
        opacity_ = opacity;
        update();
    }
}

// Focus wins over active, and active over hover, so a focused button of an open drawer shows the
// accent fill.
QColor QuickBarIconButton::fillColor() const {
    if (focused_) {
        return AppAccent::primary();
    }
    if (active_) {
        return AppSurfaceStyle::controlActiveFill(palette());
    }
    // The hover fill follows the animated progress and not hovered_, which lets it fade out after
    // the pointer has left.
    return withOpacity(AppSurfaceStyle::controlHoverFill(palette()), hoverProgress_->value());
}

// Uses the same order as fillColor(), so the symbol's colour fits the fill beneath it. A secondary
// symbol switches to the primary colour as soon as hovered_ is set, without waiting for the fade.
QColor QuickBarIconButton::symbolColor() const {
    if (focused_) {
        return AppAccent::ink();
    }
    if (active_) {
        return AppSurfaceStyle::primaryForeground(palette());
    }
    if (secondary_ && !hovered_) {
        return AppSurfaceStyle::secondaryForeground(palette());
    }
    return AppSurfaceStyle::controlIconPrimary(palette());
}

void QuickBarIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    const QRectF box(QRectF(rect()).center() - QPointF(19, 18), QSizeF(38, 36));
    const QColor fill = fillColor();
    // At rest the hover fill can be fully transparent; there is nothing to draw then.
    if (fill.alpha() > 0) {
        painter.fillPath(roundedRect(box, kButtonRadius), fill);
    }
    // paintLabel is the part a subclass replaces: the background picker draws its preview there
    // and keeps this fill and opacity.
    paintLabel(painter, box);
}

void QuickBarIconButton::paintLabel(QPainter& painter, const QRectF& box) {
    // In a 38 by 36 box centred on (19, 18) the 17-point symbol starts at (10.5, 9.5).
    const QRectF symbol(box.center() - QPointF(kSymbolSize / 2, kSymbolSize / 2),
                        QSizeF(kSymbolSize, kSymbolSize));
    symbols::paint(painter, symbol, symbol_, symbolColor());
}

void QuickBarIconButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // The button leaves hovered_ untouched here. The top bar records which control is hovered and
    // sends the result back through setState(), so at most one button looks hovered.
    Q_EMIT hoverChanged(true);
}

void QuickBarIconButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    Q_EMIT hoverChanged(false);
}

// Qt asks this whether a press lands on the button. The area outside the rounded corners does not
// count, although hover still covers the full rectangle.
bool QuickBarIconButton::hitButton(const QPoint& pos) const {
    return roundedRect(QRectF(rect()), kButtonRadius).contains(QPointF(pos));
}

// QuickBarBackgroundPicker -----------------------------------------------

QuickBarBackgroundPicker::QuickBarBackgroundPicker(CapturePreferences& preferences, QWidget* parent)
    : QuickBarIconButton(QStringLiteral("bg.picker"), QuickBarItem::backgroundPicker, parent),
      preferences_(preferences) {
    // Set once here because QuickBarTopBar::sync() skips the picker when it derives the other
    // buttons' names from their tooltips.
    setAccessibleName(QStringLiteral("选择背景"));
}

// Draws the current background as a 32 by 24 preview. The preferences are read at paint time, so a
// changed colour or picture shows only after a repaint, which QuickBarTopBar::sync() requests.
void QuickBarBackgroundPicker::paintLabel(QPainter& painter, const QRectF& box) {
    const QRectF preview(box.center() - QPointF(16, 12), QSizeF(32, 24));
    const QPainterPath shape = roundedRect(preview, 6);
    const QPalette& p = palette();
    auto centredSymbol = [&](const SymbolName& symbol, double size, const QColor& tint) {
        symbols::paint(painter,
                       QRectF(preview.center() - QPointF(size / 2, size / 2), QSizeF(size, size)),
                       symbol, tint);
    };
    switch (preferences_.style()) {
        case BackgroundStyle::none:
            centredSymbol("rectangle.slash"_sym, kSymbolSize,
                          focused_ ? AppAccent::ink() : AppSurfaceStyle::controlIconPrimary(p));
            return;  // no outline without a background
        case BackgroundStyle::solid:
            painter.fillPath(shape, preferences_.color().toQColor());
            centredSymbol("paintpalette.fill"_sym, 12,
                          solidPreviewForeground(preferences_.color()));
            break;
        case BackgroundStyle::gradient: {
            QLinearGradient gradient(preview.topLeft(), preview.bottomRight());
            const auto stops = colors(preferences_.gradient());
            for (std::size_t i = 0; i < stops.size(); ++i) {
                // Spreads the colours evenly along the diagonal: three colours land at 0, 0.5 and
                // 1. The list needs at least two entries, because size − 1 is the divisor.
                gradient.setColorAt(static_cast<double>(i) / (stops.size() - 1), stops[i]);
            }
            painter.fillPath(shape, gradient);
            break;
        }
        case BackgroundStyle::image: {
            const auto item = preferences_.selectedBackgroundItem();
            const QImage thumbnail =
                item ? preferences_.assetStore().thumbnails().value(item->id) : QImage();
            // A missing item and a thumbnail that is not loaded yet both end up as a null image,
            // and both get the placeholder symbol.
            if (thumbnail.isNull()) {
                painter.fillPath(shape, AppSurfaceStyle::controlSubtleFill(p));
                centredSymbol("photo"_sym, 12, AppSurfaceStyle::secondaryForeground(p));
            } else {
                // Filled, the overflow clipped.
                painter.save();
                // The clip is set between save and restore, so it does not cut the outline drawn
                // after the switch.
                painter.setClipPath(shape);
                // A 160 by 90 thumbnail is scaled to about 42.7 by 24: it fills the height, and
                // some 5.3 points on the left and right fall outside the clip.
                const QSizeF fill =
                    QSizeF(thumbnail.size()).scaled(preview.size(), Qt::KeepAspectRatioByExpanding);
                painter.drawImage(
                    QRectF(preview.center() - QPointF(fill.width() / 2, fill.height() / 2), fill),
                    thumbnail);
                painter.restore();
            }
            break;
        }
    }
    const QColor outline = focused_ ? withOpacity(AppAccent::ink(), 0.35)
                                    : withOpacity(AppSurfaceStyle::primaryForeground(p), 0.24);
    painter.setPen(QPen(outline, 0.75));
    // Without a brush drawPath strokes the outline and leaves the preview inside it visible.
    painter.setBrush(Qt::NoBrush);
    // A pen straddles its path, so the path is moved inwards by half of 0.75. The stroke then
    // stays within the preview, and the radius shrinks by the same 0.375 from 6 to 5.625.
    painter.drawPath(roundedRect(preview.adjusted(0.375, 0.375, -0.375, -0.375), 5.625));
}

// QuickBarTopBar ----------------------------------------------------------

QuickBarTopBar::QuickBarTopBar(CapturePreferences& preferences, QuickBarViewModel& model,
                               QWidget* parent)
    : QWidget(parent), preferences_(preferences), model_(model) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    // Ties the bar's size to the layout's size hint, so the bar narrows or widens by itself when
    // sync() hides or shows the repeat button.
    row->setSizeConstraint(QLayout::SetFixedSize);

    auto* handle = new DragHandle(this);
    // The handle shares hoveredID_ with the buttons, under an id of its own, but it is not in
    // buttons_.
    connect(handle->area(), &WindowDragArea::hoverChanged, this,
            [this](bool inside) { setHover(QStringLiteral("drag"), inside); });
    dragHandle_ = handle;
    row->addWidget(handle, 0, Qt::AlignVCenter);

    QHBoxLayout* capture = group(row, 4);
    addButton(capture, QStringLiteral("window"), QuickBarItem::captureWindow, "macwindow"_sym,
              false);
    addButton(capture, QStringLiteral("region"), QuickBarItem::captureRegion, "crop"_sym, false);
    addButton(capture, QStringLiteral("repeatRegion"), QuickBarItem::captureRepeatRegion,
              "aspectratio"_sym, false);
    addButton(capture, QStringLiteral("scroll"), QuickBarItem::captureScroll,
              "rectangle.expand.vertical"_sym, false);
    row->addWidget(new Divider(this), 0, Qt::AlignVCenter);

    QHBoxLayout* background = group(row, 6);
    // The picker is a class of its own and cannot come from addButton(), so the same hover and
    // click connections are made by hand. It must also join buttons_, where button() and sync()
    // look for it.
    auto* picker = new QuickBarBackgroundPicker(preferences_, this);
    connect(picker, &QuickBarIconButton::hoverChanged, this,
            [this](bool inside) { setHover(QStringLiteral("bg.picker"), inside); });
    connect(picker, &QAbstractButton::clicked, this,
            [this] { clicked(QuickBarItem::backgroundPicker); });
    buttons_.append(picker);
    background->addWidget(picker);
    addButton(background, QStringLiteral("fusion"), QuickBarItem::fusionToggle, "square.stack"_sym,
              true);
    row->addWidget(new Divider(this), 0, Qt::AlignVCenter);

    QHBoxLayout* tools = group(row, 4);
    addButton(tools, QStringLiteral("gallery"), QuickBarItem::gallery,
              "photo.on.rectangle.angled"_sym, true);
    addButton(tools, QStringLiteral("settings"), QuickBarItem::settings, "gearshape"_sym, true);
    // These tooltips stay the same for the bar's life. The remaining buttons get theirs in sync(),
    // because the text depends on the state.
    button(QuickBarItem::settings)->setToolTip(QStringLiteral("打开设置 (↵ 或 Ctrl+,)"));
    button(QuickBarItem::captureWindow)->setToolTip(QStringLiteral("窗口截图 (↵)"));
    button(QuickBarItem::captureRegion)->setToolTip(QStringLiteral("区域截图 (↵)"));
    button(QuickBarItem::captureScroll)->setToolTip(QStringLiteral("滚动长图 (↵)"));

    // A braced list needs elements of one type, so a signal with a different parameter list cannot
    // be added here and needs its own connect.
    for (const auto signal :
         {&CapturePreferences::lastRegionRectChanged, &CapturePreferences::styleChanged,
          &CapturePreferences::colorChanged, &CapturePreferences::gradientChanged,
          &CapturePreferences::selectedImageIDChanged, &CapturePreferences::backgroundImagesChanged,
          &CapturePreferences::useRealBackdropFusionChanged,
          &CapturePreferences::backgroundAssetsChanged}) {
        connect(&preferences_, signal, this, &QuickBarTopBar::sync);
    }
    connect(&model_, &QuickBarViewModel::activeDrawerChanged, this, &QuickBarTopBar::sync);
    connect(&model_, &QuickBarViewModel::focusedItemChanged, this, &QuickBarTopBar::sync);
    // Must come after all buttons are added: sync() uses the results of button() without a null
    // check.
    sync();
}

// Creates a plain button and wires it to the bar. The lambdas copy the hover id and the item, so
// they stay valid after this call returns.
QuickBarIconButton* QuickBarTopBar::addButton(QHBoxLayout* row, const QString& hoverID,
                                              QuickBarItem item, const SymbolName& symbol,
                                              bool secondary) {
    auto* button = new QuickBarIconButton(hoverID, item, this);
    button->setSymbol(symbol);
    button->setSecondary(secondary);
    connect(button, &QuickBarIconButton::hoverChanged, this,
            [this, hoverID](bool inside) { setHover(hoverID, inside); });
    connect(button, &QAbstractButton::clicked, this, [this, item] { clicked(item); });
    buttons_.append(button);
    row->addWidget(button);
    return button;
}

// Returns null for an item that has no button in the bar.
QuickBarIconButton* QuickBarTopBar::button(QuickBarItem item) const {
    for (QuickBarIconButton* b : buttons_) {
        if (b->item() == item) {
            return b;
        }
    }
    return nullptr;
}

void QuickBarTopBar::setHover(const QString& id, bool inside) {
    if (inside) {
        hoveredID_ = id;
    } else if (hoveredID_ == id) {
        // A late leave of one control does not clear the next one's hover.
        hoveredID_.reset();
    }
    // sync() passes the new hover on to the buttons; the drag handle is not among them and is told
    // separately below.
    sync();
    // The cast relies on the constructor, which stores a DragHandle in this plain widget pointer.
    if (auto* handle = static_cast<DragHandle*>(dragHandle_)) {
        handle->setHovered(hoveredID_ == QStringLiteral("drag"));
    }
}

void QuickBarTopBar::clicked(QuickBarItem item) {
    // The focus moves before the action starts, so whoever handles the signals below already sees
    // the clicked item as the focused one.
    model_.setFocusedItem(item);
    switch (item) {
        case QuickBarItem::captureWindow:
            Q_EMIT captureRequested(CaptureMode::window);
            break;
        case QuickBarItem::captureRegion:
            Q_EMIT captureRequested(CaptureMode::region);
            break;
        case QuickBarItem::captureRepeatRegion:
            Q_EMIT repeatRegionRequested();
            break;
        case QuickBarItem::captureScroll:
            Q_EMIT scrollCaptureRequested();
            break;
        case QuickBarItem::backgroundPicker:
            Q_EMIT drawerToggleRequested(QuickBarDrawer::background);
            break;
        case QuickBarItem::fusionToggle:
            // The one click that is carried out here instead of being sent on. The bar redraws
            // through the preference's change signal, which is connected to sync().
            preferences_.setUseRealBackdropFusion(!preferences_.useRealBackdropFusion());
            break;
        case QuickBarItem::gallery:
            Q_EMIT drawerToggleRequested(QuickBarDrawer::gallery);
            break;
        case QuickBarItem::settings:
            Q_EMIT settingsRequested();
            break;
    }
}

// Recomputes each button's look from the preferences, the model and hoveredID_. It keeps nothing
// from the run before, so it may be called at any time and any number of times once the buttons
// exist.
void QuickBarTopBar::sync() {
    const std::optional<QuickBarDrawer> drawer = model_.activeDrawer();
    const bool fusion = preferences_.useRealBackdropFusion();
    const std::optional<QString> regionLabel = preferences_.lastRegionSizeLabel();

    QuickBarIconButton* repeat = button(QuickBarItem::captureRepeatRegion);
    // Without a last region there is no size to repeat, so the button is hidden and gives up its
    // room in the row.
    repeat->setVisible(regionLabel.has_value());
    if (regionLabel) {
        repeat->setToolTip(QStringLiteral("复用上次尺寸 (") + *regionLabel +
                           QStringLiteral(") · 固定相框单击即拍 (↵)"));
    }
    QuickBarIconButton* fusionButton = button(QuickBarItem::fusionToggle);
    fusionButton->setSymbol(fusion ? "sparkles"_sym : "square.stack"_sym);
    fusionButton->setToolTip(
        fusion ? QStringLiteral("玻璃融合背景（高级）：已开启 · 点击或回车切回普通拼贴")
               : QStringLiteral("普通拼贴背景 · 点击或回车开启玻璃融合背景（高级）"));
    button(QuickBarItem::gallery)
        ->setToolTip(drawer == QuickBarDrawer::gallery ? QStringLiteral("收起已保存截图 (Esc)")
                                                       : QStringLiteral("展开已保存截图 (↵)"));
    button(QuickBarItem::backgroundPicker)
        ->setToolTip(QStringLiteral("选择背景 · 当前：") +
                     currentBackgroundDescription(preferences_) + QStringLiteral(" · ") +
                     (drawer == QuickBarDrawer::background ? QStringLiteral("收起背景选择 (Esc)")
                                                           : QStringLiteral("展开背景选择 (↵)")));

    for (QuickBarIconButton* b : std::as_const(buttons_)) {
        // While a drawer is open the top bar shows no keyboard focus.
        const bool focused = !drawer && model_.focusedItem() == b->item();
        bool active = false;
        switch (b->item()) {
            case QuickBarItem::fusionToggle:
                active = fusion;
                break;
            case QuickBarItem::gallery:
                active = drawer == QuickBarDrawer::gallery;
                break;
            case QuickBarItem::backgroundPicker:
                active = drawer == QuickBarDrawer::background;
                break;
            default:
                break;
        }
        // An empty hoveredID_ equals no id, so with the pointer elsewhere each button is set to
        // not hovered.
        b->setState(focused, active, hoveredID_ == b->hoverID());
        // Read out as what it does, without the key in parentheses.
        if (b->item() != QuickBarItem::backgroundPicker) {
            // Keeps the text before the first space and opening parenthesis: "区域截图 (↵)" is read as
            // "区域截图". A tooltip without that separator is used whole, as with the fusion button.
            // This has to follow the tooltip updates above, or the old text would be read.
            b->setAccessibleName(b->toolTip().section(QStringLiteral(" ("), 0, 0));
        }
        // setState() returns early when the flags are unchanged, but the picker paints straight
        // from the preferences, so a new colour needs this repaint.
        b->update();
    }
    // Evaluated after the loop, which has just given the button its current focus. The button is
    // dimmed while fusion is off, no background is chosen and the focus is elsewhere.
    const bool dim =
        !fusion && preferences_.style() == BackgroundStyle::none && !fusionButton->isFocusedLook();
    fusionButton->setContentOpacity(dim ? 0.6 : 1.0);

    // A picture whose small version is not loaded yet is asked for once.
    if (preferences_.style() == BackgroundStyle::image) {
        // An image style without a selected item has nothing to load and is skipped.
        if (const auto item = preferences_.selectedBackgroundItem();
            item && !preferences_.assetStore().thumbnails().contains(item->id)) {
            preferences_.assetStore().scheduleThumbnailLoad(*item);
        }
    }
}

// QuickBarView -------------------------------------------------------------

QuickBarView::QuickBarView(CapturePreferences& preferences, QuickBarViewModel& model,
                           SavedScreenshotStore& galleryStore)
    : ExpandableGlassDrawerContainer(nullptr,
                                     Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      preferences_(preferences),
      model_(model),
      galleryStore_(galleryStore) {
    setWindowTitle(QStringLiteral("Klipta"));
    setAccessibleName(QStringLiteral("快速启动条"));
    setCornerRadius(kCornerRadius);
    setDividerHorizontalPadding(kDividerPadding);
    AppAccent::applyControlTint(this);
    topBar_ = new QuickBarTopBar(preferences_, model_);
    setHeader(topBar_);
    // The bar's requests are connected signal to signal: the view adds nothing and acts on none of
    // them, so owners need to listen to the view alone.
    connect(topBar_, &QuickBarTopBar::captureRequested, this, &QuickBarView::captureRequested);
    connect(topBar_, &QuickBarTopBar::repeatRegionRequested, this,
            &QuickBarView::repeatRegionRequested);
    connect(topBar_, &QuickBarTopBar::scrollCaptureRequested, this,
            &QuickBarView::scrollCaptureRequested);
    connect(topBar_, &QuickBarTopBar::drawerToggleRequested, this,
            &QuickBarView::drawerToggleRequested);
    connect(topBar_, &QuickBarTopBar::settingsRequested, this, &QuickBarView::settingsRequested);
    // The container reports whole pixels as a QSize; the signal carries a QSizeF, the type the
    // layout functions take.
    connect(this, &ExpandableGlassDrawerContainer::headerSizeChanged, this,
            [this](QSize size) { Q_EMIT topBarSizeChanged(QSizeF(size)); });
    // The drawer's widget follows presentedDrawer, while the top bar's highlights follow
    // activeDrawer, so the two can differ for a while.
    connect(&model_, &QuickBarViewModel::presentedDrawerChanged, this, &QuickBarView::syncDrawer);
    connect(&model_, &QuickBarViewModel::visualSizeChanged, this, &QuickBarView::syncGeometry);
    connect(&model_, &QuickBarViewModel::drawerHeightChanged, this, &QuickBarView::syncGeometry);
    connect(&model_, &QuickBarViewModel::drawerAnimatingChanged, this,
            &QuickBarView::syncDrawerMotion);
    // The signals report later changes only, so the model's present state is applied once here.
    syncDrawer();
    syncGeometry();
}

// Measures a throwaway bar built from the same preferences, so the repeat button counts only when
// there is a last region to repeat.
QSize QuickBarView::measureTopBar(CapturePreferences& preferences) {
    return ExpandableGlassDrawerLayout::measureHeaderSize([&preferences] {
        auto* model = new QuickBarViewModel;
        auto bar = std::make_unique<QuickBarTopBar>(preferences, *model);
        // The bar holds a reference to the model, so the model becomes its child and is deleted
        // with it rather than before it.
        model->setParent(bar.get());
        return std::unique_ptr<QWidget>(std::move(bar));
    });
}

// Builds the widget for the presented drawer. shownDrawer_ remembers the kind built last, so a
// repeated call with the same drawer keeps the widget and whatever state it holds.
void QuickBarView::syncDrawer() {
    const std::optional<QuickBarDrawer> presented = model_.presentedDrawer();
    if (presented != shownDrawer_) {
        shownDrawer_ = presented;
        // Stays null when no drawer is presented, and setDrawer() below is then called with null.
        QWidget* drawer = nullptr;
        if (presented == QuickBarDrawer::background) {
            auto* background = new QuickBarBackgroundDrawerView(preferences_, model_);
            // The chevron in the drawer ends in the same toggle request as a click on the top
            // bar's button, so both take one path. The gallery does the same below.
            connect(background, &QuickBarBackgroundDrawerView::collapseRequested, this,
                    [this] { Q_EMIT drawerToggleRequested(QuickBarDrawer::background); });
            drawer = background;
        } else if (presented == QuickBarDrawer::gallery) {
            auto* gallery = new SavedScreenshotsView(galleryStore_, preferences_);
            connect(gallery, &SavedScreenshotsView::previewRequested, this,
                    &QuickBarView::previewRequested);
            connect(gallery, &SavedScreenshotsView::settingsRequested, this,
                    &QuickBarView::settingsRequested);
            connect(gallery, &SavedScreenshotsView::closeRequested, this,
                    &QuickBarView::closeRequested);
            connect(gallery, &SavedScreenshotsView::collapseRequested, this,
                    [this] { Q_EMIT drawerToggleRequested(QuickBarDrawer::gallery); });
            drawer = gallery;
        }
        setDrawer(drawer);
        // Needs setDrawer() to have run, since it looks the widget up through drawer(). A gallery
        // built in the middle of an animation would otherwise miss that the drawer is already
        // moving.
        syncDrawerMotion();
    }
    // Outside the check, so the container hears the presented state on each call, after any new
    // widget is in place.
    setDrawerPresented(presented.has_value());
}

// Tells the gallery's grid whether its width is still changing. The cast gives null for the
// background drawer and for no drawer, and nothing happens then.
void QuickBarView::syncDrawerMotion() {
    // The gallery's cards wait for a steady width only while the drawer grows;
    // a drawer shown at its size has its final width from the start.
    if (auto* gallery = qobject_cast<SavedScreenshotsView*>(drawer())) {
        gallery->grid()->setWidthChanging(model_.isDrawerAnimating());
    }
}

// Both the size and the height signal lead here, and both values are passed on together, so the
// container gets the model's current pair whichever of them changed.
void QuickBarView::syncGeometry() {
    setVisualSize(model_.visualSize());
    setDrawerHeight(model_.drawerHeight());
}

void QuickBarView::changeEvent(QEvent* event) {
    // The base class handles the event first; of the many kinds of change, just a gained or lost
    // activation is reported further.
    ExpandableGlassDrawerContainer::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        Q_EMIT activeWindowChanged(isActiveWindow());
    }
}

}  // namespace klipta
