/*
 * Lays a header, a one-pixel divider and an optional drawer into a glass panel, and computes sizes
 * and positions for such a panel's window. Property changes, window resizes and layout requests
 * from the contents lead to relayout(), which recomputes the geometry from the current state
 * instead of adjusting the previous one. Resizing the header there comes back through the event
 * filter, which reports its new size to the owner. The layout functions at the end keep no state.
 */
#include "ui/ExpandableGlassDrawer.h"

#include <cmath>

#include <QEvent>
#include <QLayout>
#include <QPainter>

#include "ui/ColorTokens.h"
#include "ui/WindowDragArea.h"

namespace klipta {

namespace {

int rounded(qreal value) {
    return static_cast<int>(std::round(value));
}

// What a widget wants: its size hint within its own limits (a widget
// without a layout has no hint of its own, only a fixed or least size).
QSize naturalSize(const QWidget* widget) {
    QSize hint = widget->sizeHint();
    // An invalid hint is -1 by -1; raising it to 0 by 0 lets the minimum size below decide.
    if (!hint.isValid()) {
        hint = hint.expandedTo(QSize(0, 0));
    }
    return hint.expandedTo(widget->minimumSize()).boundedTo(widget->maximumSize());
}

// Rounds the edges, not the size, so rectangles that share an edge still meet without a gap or
// overlap. Left 10.4 with width 20.2 ends at 30.6, which gives 10 to 31 and a width of 21.
QRect roundedRect(const QRectF& r) {
    const int left = rounded(r.left());
    const int top = rounded(r.top());
    return QRect(left, top, rounded(r.right()) - left, rounded(r.bottom()) - top);
}

}  // namespace

ExpandableGlassDrawerContainer::ExpandableGlassDrawerContainer(QWidget* parent,
                                                               Qt::WindowFlags flags)
    : GlassPanel(16, parent, flags), dragArea_(new WindowDragArea(this)) {
    AppAccent::applyControlTint(this);
    // Kept at the bottom of the stack so that it doesn't cover the header and take its mouse
    // events.
    dragArea_->lower();
}

void ExpandableGlassDrawerContainer::setDrawerPresented(bool presented) {
    if (drawerPresented_ != presented) {
        drawerPresented_ = presented;
        relayout();
    }
}

void ExpandableGlassDrawerContainer::setVisualSize(const QSizeF& size) {
    if (visualSize_ != size) {
        visualSize_ = size;
        relayout();
    }
}

void ExpandableGlassDrawerContainer::setDrawerHeight(qreal height) {
    if (drawerHeight_ != height) {
        drawerHeight_ = height;
        relayout();
    }
}

void ExpandableGlassDrawerContainer::setDividerHorizontalPadding(qreal padding) {
    if (dividerPadding_ != padding) {
        dividerPadding_ = padding;
        // The padding moves just the painted divider, not a child widget, so a repaint is enough.
        update();
    }
}

void ExpandableGlassDrawerContainer::setHeader(QWidget* header) {
    if (header_ == header) {
        return;
    }
    if (header_) {
        // The filter goes first, as the old header lives on until the event loop deletes it and
        // its events must no longer cause a layout here.
        header_->removeEventFilter(this);
        header_->deleteLater();
    }
    header_ = header;
    // Forgotten so that a new header is reported even when it has the same size as the old one.
    reportedHeaderSize_ = QSize();
    if (header != nullptr) {
        header->setParent(this);
        header->installEventFilter(this);
        header->show();
        header->raise();
    }
    relayout();
}

void ExpandableGlassDrawerContainer::setDrawer(QWidget* drawer) {
    if (drawer_ == drawer) {
        return;
    }
    if (drawer_) {
        drawer_->removeEventFilter(this);
        drawer_->deleteLater();
    }
    drawer_ = drawer;
    if (drawer != nullptr) {
        // Reparenting hides a widget. The header is shown explicitly in setHeader(), but the
        // drawer's visibility is left to relayout(), which follows the presented state.
        drawer->setParent(this);
        drawer->installEventFilter(this);
    }
    relayout();
}

qreal ExpandableGlassDrawerContainer::headerHeight() const {
    return header_ ? naturalSize(header_).height() : 0;
}

QSizeF ExpandableGlassDrawerContainer::contentSize() const {
    qreal width = header_ ? naturalSize(header_).width() : 0;
    qreal height = headerHeight();
    if (drawerPresented_) {
        if (drawer_) {
            width = std::max<qreal>(width, naturalSize(drawer_).width());
        }
        // The 1 is the divider. A header of 300 × 48 with a drawer 320 wide at a drawer height of
        // 200 gives 320 × 249. The height counts even when no drawer widget is set.
        height += 1 + drawerHeight_;
    }
    return QSizeF(std::max<qreal>(width, 0), height);
}

QRectF ExpandableGlassDrawerContainer::panelRect() const {
    const QSizeF content = contentSize();
    // Each axis falls back on its own, so a fixed width can go with a height that follows the
    // content. A default QSizeF is negative and selects the content on both axes.
    const qreal w = visualSize_.width() > 0 ? visualSize_.width() : content.width();
    const qreal h = visualSize_.height() > 0 ? visualSize_.height() : content.height();
    return QRectF((width() - w) / 2, 0, w, h);
}

std::optional<QRectF> ExpandableGlassDrawerContainer::dividerGeometry() const {
    if (!drawerPresented_) {
        return std::nullopt;
    }
    const QRectF panel = panelRect();
    return QRectF(panel.left() + dividerPadding_, headerHeight(),
                  std::max<qreal>(panel.width() - 2 * dividerPadding_, 0), 1);
}

void ExpandableGlassDrawerContainer::relayout() {
    const QRectF panel = panelRect();
    const QRegion clip = windowMask();
    const qreal headerH = headerHeight();

    dragArea_->setGeometry(roundedRect(QRectF(panel.left(), 0, panel.width(), headerH)));
    // A widget's mask is in its own coordinates, so the window's region is shifted back by the
    // child's position. This has to follow setGeometry(), or the shift would use the old position.
    dragArea_->setMask(clip.translated(-dragArea_->pos()));

    if (header_) {
        // Free horizontally when it asks to grow, else at its natural width,
        // centred; always at its natural height.
        const bool grows = header_->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag;
        const qreal w =
            grows ? panel.width() : std::min<qreal>(panel.width(), naturalSize(header_).width());
        header_->setGeometry(
            roundedRect(QRectF(panel.left() + (panel.width() - w) / 2, 0, w, headerH)));
        header_->setMask(clip.translated(-header_->pos()));
    }
    if (drawer_) {
        // A closed drawer is hidden and keeps its last geometry; it is placed again when it is
        // next presented.
        drawer_->setVisible(drawerPresented_);
        if (drawerPresented_) {
            drawer_->setGeometry(
                roundedRect(QRectF(panel.left(), headerH + 1, panel.width(), drawerHeight_)));
            drawer_->setMask(clip.translated(-drawer_->pos()));
        }
    }
    updateWindowShape();
    update();
}

void ExpandableGlassDrawerContainer::reportHeaderSize() {
    if (!header_) {
        return;
    }
    const QSize size = header_->size();
    if (size.width() <= 0 || size.height() <= 0 || size == reportedHeaderSize_) {
        return;
    }
    // Stored before the signal, so a slot that causes another layout at the same size doesn't get
    // a second report.
    reportedHeaderSize_ = size;
    Q_EMIT headerSizeChanged(size);
}

void ExpandableGlassDrawerContainer::paintEvent(QPaintEvent* event) {
    GlassPanel::paintEvent(event);
    if (const std::optional<QRectF> divider = dividerGeometry()) {
        QPainter painter(this);
        // Clipped to the panel's shape, since the divider is painted directly and no child mask
        // applies to it.
        painter.setClipPath(panelShape());
        painter.fillRect(*divider, AppSurfaceStyle::dividerColor(palette()));
    }
}

void ExpandableGlassDrawerContainer::resizeEvent(QResizeEvent* event) {
    GlassPanel::resizeEvent(event);
    relayout();
}

bool ExpandableGlassDrawerContainer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header_ || watched == drawer_) {
        if (event->type() == QEvent::LayoutRequest) {
            // A content whose natural size changed.
            relayout();
        } else if (watched == header_ && event->type() == QEvent::Resize) {
            reportHeaderSize();
        }
    }
    return GlassPanel::eventFilter(watched, event);
}

bool ExpandableGlassDrawerContainer::event(QEvent* event) {
    // Polish comes before the first show, once the style is applied and can have changed the size
    // hints.
    if (event->type() == QEvent::Polish) {
        relayout();
    }
    return GlassPanel::event(event);
}

namespace ExpandableGlassDrawerLayout {

QSize roundedHeaderSize(const QSizeF& fitting) {
    // Converting an infinity or NaN to int is undefined, so such a size becomes empty.
    if (!std::isfinite(fitting.width()) || !std::isfinite(fitting.height())) {
        return QSize(0, 0);
    }
    // A width of 300.4 becomes 301 and then 302; a height of 47.1 becomes 48 and may stay odd.
    int width = static_cast<int>(std::ceil(std::max<qreal>(fitting.width(), 0)));
    if (width % 2 != 0) {
        ++width;
    }
    const int height = static_cast<int>(std::ceil(std::max<qreal>(fitting.height(), 0)));
    return QSize(width, height);
}

QSize measureHeaderSize(const std::function<std::unique_ptr<QWidget>()>& build) {
    std::unique_ptr<QWidget> view = build ? build() : nullptr;
    if (!view) {
        return QSize(0, 0);
    }
    view->setAttribute(Qt::WA_DontShowOnScreen);
    // Style and layout are settled before the hint is read; a widget that was not shown may
    // otherwise still answer with an unstyled or outdated size.
    view->ensurePolished();
    if (QLayout* layout = view->layout()) {
        layout->activate();
    }
    return roundedHeaderSize(QSizeF(view->sizeHint()));
}

QRectF clampedFrame(const QRectF& frame, const std::optional<QRectF>& visibleFrame,
                    qreal edgeInset) {
    if (!visibleFrame) {
        return frame;
    }
    // For x, take a visible width of 1000 from 0 with inset 10. A frame 300 wide at 900 moves to
    // 690; one 1200 wide has an upper bound of -210, and the outer max returns 10. For y the
    // nesting is reversed: in a visible height of 800, a frame 900 tall goes to -110 and ends at
    // 790.
    const QRectF& v = *visibleFrame;
    const qreal e = edgeInset;
    // Left edge: the lower bound wins, so a frame too wide keeps its left
    // edge inside.
    const qreal x = std::max(v.x() + e, std::min(frame.x(), v.x() + v.width() - frame.width() - e));
    // y grows downwards: the bottom bound wins, so a frame too tall keeps
    // its bottom edge inside.
    const qreal y =
        std::min(v.y() + v.height() - frame.height() - e, std::max(frame.y(), v.y() + e));
    return QRectF(std::round(x), std::round(y), frame.width(), frame.height());
}

}  // namespace ExpandableGlassDrawerLayout

}  // namespace klipta
