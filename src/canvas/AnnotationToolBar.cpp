/*
 * Draws a capsule-shaped tool bar and keeps its controls in step with an AnnotationStore. The
 * constructor builds the lasting part, the history buttons, and leaves a row that
 * rebuildToolControls() fills for the current tool. Controls write to the store; the way back is
 * sync(), which rebuilds the row when the tool has changed and then copies the store's state into
 * the widgets. A store change runs sync() at once and once more from the event loop, while the
 * session decides whether the bar is enabled.
 */
#include "canvas/AnnotationToolBar.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "canvas/AnnotationSliders.h"
#include "canvas/AnnotationToolBarButtons.h"
#include "ui/ColorTokens.h"
#include "ui/GlassPanel.h"

namespace klipta {

namespace {

// Room around the capsule for its shadow, which the capsule casts downwards.
constexpr int kShadowMargin = 3;
constexpr std::array<int, 7> kFontSizes{16, 20, 24, 28, 32, 36, 40};

bool isDark(const QWidget* widget) {
    return appearance::colorScheme(widget) == ColorScheme::dark;
}

// A 1 × 16 rule between groups.
class ToolbarDivider final : public QWidget {
public:
    explicit ToolbarDivider(QWidget* parent) : QWidget(parent) { setFixedSize(1, 16); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), AppSurfaceStyle::dividerColor(palette()));
    }
};

// The new row belongs to the parent passed in. It has no margins of its own, so the gaps come only
// from the spacing here and from the layout it is put into.
QWidget* row(QWidget* parent, int spacing) {
    auto* widget = new QWidget(parent);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return widget;
}

}  // namespace

AnnotationToolBar::AnnotationToolBar(AnnotationEditingPhase* session, AnnotationStore* annotations,
                                     QWidget* parent)
    : QWidget(parent), session_(session), annotations_(annotations) {
    // The corners outside the capsule and the shadow margin are not filled by paintEvent() and
    // must let the background show.
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout_ = new QHBoxLayout(this);
    // The padding is measured from the capsule's edge, not the widget's: 8 + 3 = 11 at the sides
    // and 5 + 3 = 8 above and below.
    layout_->setContentsMargins(8 + kShadowMargin, 5 + kShadowMargin, 8 + kShadowMargin,
                                5 + kShadowMargin);
    layout_->setSpacing(8);
    // The bar then follows its size hint by itself, growing or shrinking when another tool brings
    // other controls.
    layout_->setSizeConstraint(QLayout::SetFixedSize);

    toolControls_ = row(this, 8);
    layout_->addWidget(toolControls_);
    layout_->addWidget(makeDivider());

    QWidget* history = row(this, 2);
    // The reference captures serve only this helper, which runs inside the constructor. The
    // connected lambdas outlive it and so copy the id and the action.
    auto makeHistory = [&](const QString& id, SymbolName symbol, const QString& help,
                           void (AnnotationStore::*action)()) {
        auto* button = new ToolbarHistoryButton(id, std::move(symbol), help, history);
        connect(button, &AnnotationToolBarButton::hoverChanged, this,
                [this, id](bool inside) { hoverChanged(id, inside); });
        connect(button, &QAbstractButton::clicked, this,
                [this, action] { runHistoryAction(action); });
        history->layout()->addWidget(button);
        return button;
    };
    undoButton_ = makeHistory(QStringLiteral("undo"), "arrow.uturn.backward"_sym,
                              QStringLiteral("撤销 (Ctrl+Z)"), &AnnotationStore::undo);
    redoButton_ = makeHistory(QStringLiteral("redo"), "arrow.uturn.forward"_sym,
                              QStringLiteral("重做 (Ctrl+Shift+Z)"), &AnnotationStore::redo);
    clearButton_ =
        makeHistory(QStringLiteral("clear"), "trash"_sym,
                    QStringLiteral("清空所有标注（可 Ctrl+Z 撤销）"), &AnnotationStore::clearAll);
    layout_->addWidget(history);

    if (annotations_) {
        // Some announcements come before the store has stored the change (a
        // stroke or text beginning): follow at once, and again once it settled.
        connect(annotations_, &AnnotationStore::changed, this, [this] {
            sync();
            scheduleSync();
        });
    }
    // The start or end of editing changes only the session, not the store, so it needs its own
    // route to sync().
    if (session_) {
        connect(session_, &AnnotationEditingPhase::editingChanged, this, &AnnotationToolBar::sync);
    }
    // Must stay last, since sync() expects the three history buttons to exist.
    sync();
}

AnnotationToolBar::~AnnotationToolBar() = default;

QColor AnnotationToolBar::hoverFill() const {
    return isDark(this) ? QColor::fromRgbF(1, 1, 1, 0.08f) : QColor::fromRgbF(0, 0, 0, 0.045f);
}

void AnnotationToolBar::hoverChanged(const QString& id, bool inside) {
    if (inside) {
        hoveredTool_ = id;
    } else if (hoveredTool_ == id) {
        // Moving straight onto a neighbour never clears the newer hover.
        hoveredTool_.reset();
    }
}

// Shared click handler of undo, redo and clear; the member pointer says which store method to run.
void AnnotationToolBar::runHistoryAction(void (AnnotationStore::*action)()) {
    // A click that reaches a button outside the editing phase does nothing.
    if (!session_ || !session_->isEditing() || !annotations_) {
        return;
    }
    (annotations_->*action)();
    // Brings the buttons up to date whether or not the action announced a change.
    sync();
}

QWidget* AnnotationToolBar::makeDivider() {
    // The bar is only the first parent: adding the divider to the tool row's layout moves it under
    // that row, so it goes away with the other tool controls.
    return new ToolbarDivider(this);
}

// --- Controls per tool ----------------------------------------------------------

void AnnotationToolBar::rebuildToolControls() {
    auto* layout = static_cast<QHBoxLayout*>(toolControls_->layout());
    // takeAt() hands over the layout item but does not delete its widget, so both are disposed of
    // separately. The item leaves the layout before hide(), because ending a drag may lead through
    // onEditing and sync() back into this method while builtFor_ still names the old tool.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hidden first: a slider dragged right now ends its edit.
            widget->hide();
            // Deletion waits for the event loop, as the widget's own signal may be what led here.
            widget->deleteLater();
        }
        delete item;
    }
    // The old widgets are about to be deleted. sync() walks these lists and tests these pointers,
    // so none may keep referring to them.
    swatches_.clear();
    swatchColors_.clear();
    styleButtons_.clear();
    strokeSlider_ = nullptr;
    intensitySlider_ = nullptr;
    zoomSlider_ = nullptr;
    dimSlider_ = nullptr;
    fontSizeMenu_ = nullptr;
    // The hovered control may have been one of those just removed. The history buttons survive a
    // rebuild, so a hover on them is kept.
    if (hoveredTool_ && *hoveredTool_ != QLatin1String("undo") &&
        *hoveredTool_ != QLatin1String("redo") && *hoveredTool_ != QLatin1String("clear")) {
        hoveredTool_.reset();
    }
    if (!annotations_) {
        builtFor_.reset();
        return;
    }
    const AnnotationToolKind tool = annotations_->tool();
    // Remembering the tool lets sync() leave the row alone until the tool changes, so a slider is
    // not replaced in the middle of its own drag.
    builtFor_ = tool;
    switch (tool) {
        case AnnotationToolKind::Mosaic:
            layout->addWidget(makeMosaicStylePicker());
            layout->addWidget(makeDivider());
            layout->addWidget(makeMosaicIntensitySlider());
            break;
        case AnnotationToolKind::Spotlight:
            layout->addWidget(makeSpotlightSlider(true));
            layout->addWidget(makeDivider());
            layout->addWidget(makeSpotlightSlider(false));
            break;
        case AnnotationToolKind::Text:
            layout->addWidget(makeSwatches());
            layout->addWidget(makeDivider());
            layout->addWidget(makeFontSizeMenu());
            break;
        // Tools without a case of their own get colours and a stroke width.
        default:
            layout->addWidget(makeSwatches());
            layout->addWidget(makeDivider());
            layout->addWidget(makeStrokeSlider());
            break;
    }
}

// The offered colours depend on the tool. swatches_ and swatchColors_ are parallel lists which
// sync() reads by the same index, so they must be filled together and in the same order.
QWidget* AnnotationToolBar::makeSwatches() {
    QWidget* group = row(toolControls_, 6);
    for (AnnotationColor color : annotation::colors(annotations_->tool())) {
        const QString id = QStringLiteral("color-") + annotation::rawValue(color);
        auto* swatch = new ToolbarSwatchButton(id, annotation::displayName(color),
                                               annotation::drawingColor(color), group);
        connect(swatch, &AnnotationToolBarButton::hoverChanged, this,
                [this, id](bool inside) { hoverChanged(id, inside); });
        // The click only writes to the store; the selection mark is set by sync().
        connect(swatch, &QAbstractButton::clicked, this, [this, color] {
            if (annotations_) {
                annotations_->setColor(color);
            }
        });
        group->layout()->addWidget(swatch);
        swatches_.append(swatch);
        swatchColors_.append(color);
    }
    return group;
}

QWidget* AnnotationToolBar::makeStrokeSlider() {
    QPointer<AnnotationStore> store = annotations_;
    // The slider receives functions instead of values, so it can read the store's current size,
    // tool and colour without being rebuilt. They hold a QPointer because a slider waiting for
    // deletion could outlive the store; without one the size reads 0.
    strokeSlider_ = new AnnotationStrokeSlider(
        SliderBinding{[store] { return store ? store->strokeSize() : 0.0; },
                      [store](double value) {
                          if (store) {
                              store->setStrokeSize(value);
                          }
                      }},
        [store] {
            AnnotationStrokeSlider::Look look;
            if (store) {
                look.tool = store->tool();
                look.tint = annotation::drawingColor(store->color());
                look.lineWidthLabel = store->lineWidthLabel();
            }
            return look;
        },
        {}, toolControls_);
    return strokeSlider_;
}

QWidget* AnnotationToolBar::makeFontSizeMenu() {
    fontSizeMenu_ = new QComboBox(toolControls_);
    for (int size : kFontSizes) {
        // The item data is used in both directions: the handler below reads the size from it, and
        // sync() searches it to find the entry to select.
        fontSizeMenu_->addItem(QString::number(size) + QStringLiteral(" pt"),
                               static_cast<double>(size));
    }
    fontSizeMenu_->setFixedWidth(76);
    fontSizeMenu_->setToolTip(QStringLiteral("字号"));
    fontSizeMenu_->setAccessibleName(QStringLiteral("字号"));
    // Reachable from the keyboard, but a click does not take the focus from
    // the text being typed.
    fontSizeMenu_->setFocusPolicy(Qt::TabFocus);
    // QComboBox emits activated only for a choice by the user, so the setCurrentIndex() in sync()
    // does not write back into the store.
    connect(fontSizeMenu_, &QComboBox::activated, this, [this](int index) {
        if (annotations_ && fontSizeMenu_ && index >= 0) {
            annotations_->setTextFontSize(fontSizeMenu_->itemData(index).toDouble());
        }
    });
    return fontSizeMenu_;
}

QWidget* AnnotationToolBar::makeMosaicStylePicker() {
    QWidget* group = row(toolControls_, 2);
    struct Style {
        MosaicStyle style;
        SymbolName symbol;
        QString title;
        QString help;
    };
    // The order must match annotation::allMosaicStyles(), because sync() compares button i with
    // entry i of that list.
    const std::array<Style, 2> styles{{
        {MosaicStyle::Pixelate, "rectangle.checkered"_sym, QStringLiteral("像素"),
         QStringLiteral("像素马赛克")},
        {MosaicStyle::Blur, "drop.halffull"_sym, QStringLiteral("模糊"),
         QStringLiteral("高斯模糊")},
    }};
    for (const Style& s : styles) {
        const QString id = QStringLiteral("mosaic-") + annotation::rawValue(s.style);
        auto* button = new ToolbarStyleButton(id, s.symbol, s.title, s.help, group);
        connect(button, &AnnotationToolBarButton::hoverChanged, this,
                [this, id](bool inside) { hoverChanged(id, inside); });
        // The style is copied into the lambda, since the array that s refers to is gone once this
        // method returns.
        connect(button, &QAbstractButton::clicked, this, [this, style = s.style] {
            if (annotations_) {
                annotations_->setMosaicStyle(style);
            }
        });
        group->layout()->addWidget(button);
        styleButtons_.append(button);
    }
    return group;
}

QWidget* AnnotationToolBar::makeMosaicIntensitySlider() {
    QPointer<AnnotationStore> store = annotations_;
    intensitySlider_ = new AnnotationCompactSlider(
        SliderBinding{[store] { return store ? store->mosaicIntensity() : 6.0; },
                      [store](double value) {
                          if (store) {
                              store->setMosaicIntensity(value);
                          }
                      }},
        [store] {
            // Worked out at each call, so switching between pixelate and blur changes the icon and
            // the name on the same slider.
            const bool blur = store && store->mosaicStyle() == MosaicStyle::Blur;
            return AnnotationCompactSlider::Config{
                6,
                24,
                1,
                blur ? "aqi.medium"_sym : "squareshape.split.3x3"_sym,
                blur ? QStringLiteral("模糊强度") : QStringLiteral("马赛克粒度"),
                22};
        },
        [store] { return store ? store->mosaicIntensityLabel() : QString(); }, [](bool) {}, {},
        toolControls_);
    return intensitySlider_;
}

// Builds the zoom slider for true and the dimming slider for false, and stores it in the matching
// member for sync() to find. Both share the callback that groups a drag into a transaction.
AnnotationCompactSlider* AnnotationToolBar::makeSpotlightSlider(bool zoom) {
    QPointer<AnnotationStore> store = annotations_;
    // A whole drag is one style edit of the spotlights: one undo step.
    auto onEditing = [this, store](bool editing) {
        if (!store) {
            return;
        }
        if (editing) {
            // Each begin must be matched by a commit. That is why a removed slider is hidden first
            // in rebuildToolControls(): an open drag then still ends.
            store->beginSpotlightStyleTransaction();
        } else {
            store->commitSpotlightStyleTransaction();
        }
        sync();
    };
    AnnotationCompactSlider* slider = nullptr;
    if (zoom) {
        slider = new AnnotationCompactSlider(
            SliderBinding{[store] { return store ? store->spotlightZoomScale() : 1.0; },
                          [store](double value) {
                              if (store) {
                                  store->setSpotlightZoomScale(value);
                              }
                          }},
            [] {
                return AnnotationCompactSlider::Config{
                    1, 1.25, 0.01, "plus.magnifyingglass"_sym, QStringLiteral("放大"), 34};
            },
            [store] {
                // Two decimals show every step of 0.01, so 1.1 reads 1.10×.
                return store ? QString::asprintf("%.2f×", store->spotlightZoomScale()) : QString();
            },
            onEditing, {}, toolControls_);
        zoomSlider_ = slider;
    } else {
        slider = new AnnotationCompactSlider(
            SliderBinding{[store] { return store ? store->spotlightDimAlpha() : 0.0; },
                          [store](double value) {
                              if (store) {
                                  store->setSpotlightDimAlpha(value);
                              }
                          }},
            [] {
                return AnnotationCompactSlider::Config{
                    0, 0.8, 0.02, "circle.lefthalf.filled"_sym, QStringLiteral("压暗"), 28};
            },
            [store] { return store ? store->spotlightDimLabel() : QString(); }, onEditing, {},
            toolControls_);
        dimSlider_ = slider;
    }
    return slider;
}

// --- Sync ------------------------------------------------------------------------

void AnnotationToolBar::sync() {
    // Runs before the check for a store, so a bar without one still follows the session. While the
    // bar is disabled Qt keeps its children disabled too, whatever is set on them below.
    setEnabled(session_ && session_->isEditing());
    if (!annotations_) {
        return;
    }
    const AnnotationStore& store = *annotations_;
    // An unset builtFor_ differs from whatever tool the store holds, which causes the first build.
    if (builtFor_ != store.tool()) {
        rebuildToolControls();
    }
    const QColor fill = hoverFill();
    // Controls the current tool lacks have left empty lists and null pointers, so this single pass
    // serves all tools.
    for (qsizetype i = 0; i < swatches_.size(); ++i) {
        swatches_[i]->setHoverFill(fill);
        swatches_[i]->setSelected(swatchColors_[i] == store.color());
    }
    for (qsizetype i = 0; i < styleButtons_.size(); ++i) {
        styleButtons_[i]->setHoverFill(fill);
        styleButtons_[i]->setSelected(annotation::allMosaicStyles()[i] == store.mosaicStyle());
    }
    if (strokeSlider_) {
        strokeSlider_->setToolTip(QStringLiteral("粗细：") + store.lineWidthLabel() +
                                  QStringLiteral(" pt"));
        strokeSlider_->sync();
    }
    for (AnnotationCompactSlider* slider : {intensitySlider_, zoomSlider_, dimSlider_}) {
        if (slider) {
            slider->sync();
        }
    }
    if (fontSizeMenu_) {
        // A size outside kFontSizes, such as 18, gives -1, and the menu then shows no selection
        // instead of a wrong one.
        const int index = fontSizeMenu_->findData(store.textFontSize());
        if (fontSizeMenu_->currentIndex() != index) {
            fontSizeMenu_->setCurrentIndex(index);
        }
    }

    const bool locked = store.isInteractionLocked();
    const bool input = store.hasActiveInput();
    // Undo also cancels a stroke or text in progress, so it stays enabled then.
    undoButton_->setEnabled(!locked && (input || !store.undoHistory().isEmpty()));
    // Redo must wait until the current input ends. With a stroke in progress and both histories
    // empty, undo is enabled and redo is not; a locked store disables both.
    redoButton_->setEnabled(!locked && !input && !store.redoHistory().isEmpty());
    // Clearing a locked store changes nothing; the button does not ask.
    clearButton_->setEnabled(!store.strokes().isEmpty());
    for (ToolbarHistoryButton* button : {undoButton_, redoButton_, clearButton_}) {
        button->setHoverFill(fill);
    }
    // The capsule is painted by the bar itself, so a new colour scheme needs this repaint besides
    // the updates to the child widgets.
    update();
}

// Merges any number of requests made before the event loop runs into one queued sync(). With the
// bar as context object, Qt drops the call if the bar is destroyed first.
void AnnotationToolBar::scheduleSync() {
    if (syncScheduled_) {
        return;
    }
    syncScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before sync() so that a change announced while it runs can schedule another
            // pass.
            syncScheduled_ = false;
            sync();
        },
        Qt::QueuedConnection);
}

void AnnotationToolBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Icon fills and hover colours depend on the light or dark scheme, so they are computed again
    // when the palette or the style changes.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        sync();
    }
}

// --- Painting ----------------------------------------------------------------------

void AnnotationToolBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDark(this);
    const QRectF capsuleRect =
        QRectF(rect()).adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
    // Half the height as radius makes both ends semicircles at whatever height the contents give.
    const double radius = capsuleRect.height() / 2;

    // The shadow: a few widening layers that fade out, moved down a little.
    const double shadowRadius = dark ? 2 : 1.5;
    const double shadowOffset = dark ? 1 : 0.5;
    const double shadowAlpha = dark ? 0.14 : 0.04;
    constexpr int kLayers = 4;
    // In the dark scheme the layers extend 2, 1.5, 1 and 0.5 pixels, each with an alpha of 0.14 /
    // 4 = 0.035. Close to the capsule all four overlap to nearly 0.14, while at the rim only the
    // widest is left, which gives the fade.
    for (int i = kLayers; i >= 1; --i) {
        const double grow = shadowRadius * i / kLayers;
        QPainterPath layer;
        const QRectF r = capsuleRect.adjusted(-grow, -grow, grow, grow).translated(0, shadowOffset);
        layer.addRoundedRect(r, r.height() / 2, r.height() / 2);
        painter.fillPath(layer,
                         QColor::fromRgbF(0, 0, 0, static_cast<float>(shadowAlpha / kLayers)));
    }

    QPainterPath capsule;
    capsule.addRoundedRect(capsuleRect, radius, radius);
    const ColorScheme scheme = dark ? ColorScheme::dark : ColorScheme::light;
    painter.fillPath(capsule, glass::fillColor(GlassMaterial::regular, scheme,
                                               glass::isWindowTranslucent(this)));
    // The border lies inside the capsule.
    QPen border(dark ? QColor::fromRgbF(1, 1, 1, 0.10f) : QColor::fromRgbF(0, 0, 0, 0.06f));
    border.setWidthF(0.5);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so insetting by half of its 0.5 width puts the stroke's outer
    // edge on the capsule's edge.
    const QRectF inner = capsuleRect.adjusted(0.25, 0.25, -0.25, -0.25);
    painter.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
}

}  // namespace klipta
