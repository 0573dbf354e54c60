/*
 * Lays out the preview's footer row: capture size, a hint for the current tool, export format and
 * zoom level. sync() pulls its state from the session, while the zoom percentage is pushed in
 * through setZoom(), which stores it and syncs. Each sync first refreshes the labels, then
 * rebuilds the hint slot, then decides whether the hint fits; a resize repeats only that last
 * decision. Clicking the zoom button only asks the session to toggle, so the new percentage has to
 * come back through setZoom(). The accessors at the end report what the row currently shows.
 */
#include "preview/PreviewFooterBar.h"

#include <cmath>

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "preview/CapturePreviewView.h"
#include "preview/PreviewEditorSession.h"
#include "ui/ActivityIndicator.h"
#include "ui/ColorTokens.h"
#include "ui/PanelButtons.h"
#include "ui/SymbolView.h"
#include "ui/Typography.h"

namespace klipta {

namespace {

// Identifies the zoom button in the view's single hovered-tool value; entering, leaving and
// painting must all use the same key.
const QString kFooterZoomKey = QStringLiteral("footer-zoom");

}  // namespace

// The zoom level as a plain button: a hover fill, the text in the footer's
// font.
class PreviewZoomButton final : public QAbstractButton {
public:
    PreviewZoomButton(CapturePreviewView* view, QWidget* parent)
        : QAbstractButton(parent), view_(view) {
        setCursor(Qt::PointingHandCursor);
        // Tab can reach the button, but a click leaves the keyboard focus where it was.
        setFocusPolicy(Qt::TabFocus);
    }

    // Leaves 5 px on each side of the centred text and 2 px above and below. chooseVariant()
    // measures the button through this too.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return QSize(metrics.horizontalAdvance(text()) + 10, metrics.height() + 4);
    }

protected:
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        if (view_) {
            view_->setHoveredTool(kFooterZoomKey);
        }
        update();
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        // Leave another control's hover alone.
        if (view_ && view_->hoveredTool() == kFooterZoomKey) {
            view_->setHoveredTool(std::nullopt);
        }
        update();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The view's hover value decides the fill, not the button's own mouse state, so at most
        // one control sharing that value counts as hovered.
        if (view_ && view_->hoveredTool() == kFooterZoomKey) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()), 4, 4);
            painter.fillPath(shape, AppSurfaceStyle::controlHoverFill(palette()));
        }
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    // Becomes null when the view is destroyed, hence the checks in the event handlers.
    QPointer<CapturePreviewView> view_;
};

PreviewFooterBar::PreviewFooterBar(PreviewEditorSession* session, CapturePreviewView* view,
                                   QWidget* parent)
    : QWidget(parent), session_(session), view_(view) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    // Icon and label share one container, so sync() can hide them and chooseVariant() can measure
    // them as a unit.
    dimensions_ = new QWidget(this);
    auto* dimensionsRow = new QHBoxLayout(dimensions_);
    dimensionsRow->setContentsMargins(0, 0, 0, 0);
    dimensionsRow->setSpacing(4);
    dimensionsRow->addWidget(new SymbolView(
        "aspectratio"_sym, 11,
        [](const QWidget& w) { return w.palette().color(QPalette::WindowText); }, dimensions_));
    dimensionsLabel_ = new QLabel(dimensions_);
    dimensionsRow->addWidget(dimensionsLabel_);
    row->addWidget(dimensions_);
    // The stretch pushes the hint and the trailing group to the right edge. The fixed 12 px after
    // it is counted again in chooseVariant(), so the two must change together.
    row->addStretch(1);
    row->addSpacing(12);

    // This container stays for the life of the bar; rebuildHintSlot() replaces only what is inside
    // its layout.
    hintSlot_ = new QWidget(this);
    hintLayout_ = new QHBoxLayout(hintSlot_);
    hintLayout_->setContentsMargins(0, 0, 0, 0);
    hintLayout_->setSpacing(5);
    row->addWidget(hintSlot_);

    auto* trailing = new QHBoxLayout;
    trailing->setSpacing(8);
    formatBadge_ = new QLabel(this);
    QFont badgeFont = typography::systemFont(9.5, QFont::DemiBold);
    formatBadge_->setFont(badgeFont);
    formatBadge_->setContentsMargins(6, 3, 6, 3);
    formatBadge_->setAutoFillBackground(false);
    trailing->addWidget(formatBadge_);
    // Both forms of the zoom level exist from the start, and sync() shows exactly one of them,
    // depending on canToggleZoom_.
    zoomLabel_ = new QLabel(this);
    zoomButton_ = new PreviewZoomButton(view, this);
    connect(zoomButton_, &QAbstractButton::clicked, this, [this] {
        if (session_) {
            session_->toggleZoom();
        }
    });
    trailing->addWidget(zoomLabel_);
    trailing->addWidget(zoomButton_);
    row->addLayout(trailing);
}

// Returns an empty string for a width of zero or less, which makes sync() hide the whole group.
// The scale is rounded to a whole number: 2880 by 1800 at 2.0 gives "2880 × 1800 px · 2x", and a
// scale of 1.5 also reads "2x".
QString PreviewFooterBar::dimensionsLabel(const QSize& pixelSize, double scaleFactor) {
    if (pixelSize.width() <= 0) {
        return {};
    }
    return QStringLiteral("%1 × %2 px · %3x")
        .arg(pixelSize.width())
        .arg(pixelSize.height())
        .arg(static_cast<long long>(std::round(scaleFactor)));
}

void PreviewFooterBar::setZoom(int percent, bool canToggleZoom) {
    zoomPercent_ = percent;
    canToggleZoom_ = canToggleZoom;
    sync();
}

// Without a session the row keeps what it last showed. rebuildHintSlot() relies on this check, as
// it dereferences the session without one of its own.
void PreviewFooterBar::sync() {
    if (!session_) {
        return;
    }
    const QString dimensions = dimensionsLabel(session_->pixelSize(), session_->scaleFactor());
    dimensionsLabel_->setText(dimensions);
    dimensions_->setToolTip(dimensions);
    dimensions_->setVisible(!dimensions.isEmpty());

    formatBadge_->setText(session_->exportFormatLabel());
    // HexArgb keeps the fill's alpha in the style sheet; the default colour name would drop it.
    // The colour is read from the palette again on each sync.
    formatBadge_->setStyleSheet(
        QStringLiteral("QLabel { background: %1; border-radius: 4px; }")
            .arg(AppSurfaceStyle::controlSubtleFill(palette()).name(QColor::HexArgb)));

    const bool actual = session_->actualSizeMode();
    const QString percent = QString::number(zoomPercent_) + QLatin1Char('%');
    zoomLabel_->setText(percent);
    zoomLabel_->setVisible(!canToggleZoom_);
    // In actual-size mode the button shows the fixed text whatever percentage was last passed in;
    // the plain label always shows the percentage.
    zoomButton_->setText(actual ? QStringLiteral("100% (1:1)") : percent);
    zoomButton_->setVisible(canToggleZoom_);
    QString help;
    if (actual) {
        help = QStringLiteral("点击适应窗口大小 (Ctrl+0)");
    } else if (session_->annotations().isEnabled()) {
        help = QStringLiteral("点击查看 1:1 实际大小 (Ctrl+0)");
    } else {
        help = QStringLiteral("点击查看 1:1 实际大小 (Ctrl+0 · 双击图片)");
    }
    zoomButton_->setToolTip(help);
    zoomButton_->updateGeometry();

    // The order matters: chooseVariant() measures the slot's new content along with the dimension,
    // format and zoom texts set above.
    rebuildHintSlot();
    chooseVariant();
}

// Works out the wanted content first and touches widgets only if it differs from what is there. A
// layout error outranks every tool hint and shows even while annotation is off.
void PreviewFooterBar::rebuildHintSlot() {
    const AnnotationStore& store = session_->annotations();
    SlotKind kind = SlotKind::none;
    std::optional<Hint> hint;
    std::optional<QString> error = store.textLayoutError();
    if (error) {
        kind = SlotKind::error;
    } else if (store.isEnabled()) {
        switch (store.tool()) {
            case AnnotationToolKind::Text:
                // Typing is tested before selection, so a text being edited shows how to finish it
                // rather than how to delete it.
                if (view_ && view_->isTypingText()) {
                    hint = Hint{QStringLiteral("Ctrl+↩"), QStringLiteral("完成文本")};
                } else if (store.selectedTextID()) {
                    hint = Hint{QStringLiteral("Delete"),
                                QStringLiteral("删除 · 双击编辑 · 拖动移动")};
                } else {
                    hint = Hint{QStringLiteral("点击"), QStringLiteral("添加文本")};
                }
                break;
            case AnnotationToolKind::Spotlight:
                // Without a candidate source the ordinary spotlight hint is shown.
                if (session_->spotlightSelection() &&
                    session_->spotlightSelection()->isDetecting()) {
                    kind = SlotKind::detecting;
                } else {
                    hint = Hint{QStringLiteral("点击"),
                                QStringLiteral("聚焦卡片 · 滚轮切层级 · 拖动自定义")};
                }
                break;
            case AnnotationToolKind::Pen:
            case AnnotationToolKind::Highlighter:
                hint = Hint{QStringLiteral("Shift"), QStringLiteral("直线")};
                break;
            case AnnotationToolKind::Rectangle:
                hint = Hint{QStringLiteral("Shift"), QStringLiteral("正方形")};
                break;
            // No hint for this tool: the kind stays none and the slot is hidden.
            case AnnotationToolKind::Mosaic:
                break;
        }
        if (hint) {
            kind = SlotKind::keyHint;
        }
    }
    // Unchanged content keeps its widgets, so frequent syncs during detection do not recreate the
    // indicator.
    if (kind == slotKind_ && hint == hint_ && error == error_) {
        return;
    }
    slotKind_ = kind;
    hint_ = hint;
    error_ = error;
    // takeAt() hands the layout item to the caller, and deleting the item does not delete its
    // widget. The widget therefore goes first, while the item can still name it.
    while (QLayoutItem* item = hintLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    switch (kind) {
        case SlotKind::none:
            break;
        case SlotKind::error: {
            auto* label = new QLabel(*error, hintSlot_);
            QPalette red = label->palette();
            red.setColor(QPalette::WindowText,
                         AppStatusColor::error(appearance::colorScheme(this)));
            label->setPalette(red);
            label->setToolTip(*error);
            hintLayout_->addWidget(label);
            break;
        }
        case SlotKind::keyHint:
            hintLayout_->addWidget(new PanelFooterKeyHint(hint->key, hint->title, hintSlot_));
            break;
        case SlotKind::detecting:
            // The small indicator and the text, 5 points apart, in the
            // footer's secondary colour.
            hintLayout_->addWidget(
                new ActivityIndicator(ActivityIndicator::kMiniDiameter, hintSlot_));
            hintLayout_->addWidget(new QLabel(QStringLiteral("识别卡片中…"), hintSlot_));
            break;
    }
}

void PreviewFooterBar::chooseVariant() {
    // The row with the hint when it fits; an error shows in both rows.
    if (slotKind_ == SlotKind::error || slotKind_ == SlotKind::none) {
        hintSlot_->setVisible(slotKind_ == SlotKind::error);
        return;
    }
    const int spacing = 12;
    // The hint's width, the layout spacing on both sides of it and the fixed 12 px from the
    // constructor. With a hint of 120, dimensions of 130, a badge of 36 and a zoom control of 40,
    // the total is 120 + 36 + 130 + 36 + 8 + 40 = 370: the hint shows at 370 px and hides at 369.
    int needed = hintSlot_->sizeHint().width() + spacing + 12 + spacing;
    // isVisibleTo() ignores whether the window itself is on screen, so the sum is also right
    // before the first show.
    if (dimensions_->isVisibleTo(this)) {
        needed += dimensions_->sizeHint().width();
    }
    needed += formatBadge_->sizeHint().width() + 8 +
              (canToggleZoom_ ? zoomButton_->sizeHint().width() : zoomLabel_->sizeHint().width());
    // A bar that has no width yet keeps the hint; resizeEvent() decides again once it gets one.
    hintSlot_->setVisible(width() <= 0 || needed <= width());
}

void PreviewFooterBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    chooseVariant();
}

QString PreviewFooterBar::dimensionsText() const {
    return dimensions_->isVisibleTo(this) ? dimensionsLabel_->text() : QString();
}

// A hint hidden for lack of room counts as not shown, although hint_ still holds it.
std::optional<PreviewFooterBar::Hint> PreviewFooterBar::shownHint() const {
    if (slotKind_ != SlotKind::keyHint || !hintSlot_->isVisibleTo(this)) {
        return std::nullopt;
    }
    return hint_;
}

// Needs no visibility test, because chooseVariant() shows an error at any width.
std::optional<QString> PreviewFooterBar::shownError() const {
    return slotKind_ == SlotKind::error ? error_ : std::nullopt;
}

bool PreviewFooterBar::showsDetectionProgress() const {
    return slotKind_ == SlotKind::detecting && hintSlot_->isVisibleTo(this);
}

// Unlike showsDetectionProgress(), this returns the indicator even while a narrow bar hides the
// slot.
ActivityIndicator* PreviewFooterBar::detectionIndicator() const {
    return slotKind_ == SlotKind::detecting ? hintSlot_->findChild<ActivityIndicator*>() : nullptr;
}

QString PreviewFooterBar::formatBadgeText() const {
    return formatBadge_->text();
}

QString PreviewFooterBar::zoomText() const {
    return canToggleZoom_ ? zoomButton_->text() : zoomLabel_->text();
}

// Empty while the zoom level is a plain label, since only the button carries a tooltip.
QString PreviewFooterBar::zoomHelp() const {
    return canToggleZoom_ ? zoomButton_->toolTip() : QString();
}

bool PreviewFooterBar::zoomIsButton() const {
    return canToggleZoom_;
}

}  // namespace klipta
