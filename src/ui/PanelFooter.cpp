/*
 * A strip of fixed height that holds one content widget and takes its text colour from what
 * surrounds it. The colour is derived from the parent's palette, watched through an event filter,
 * and written into the footer's own palette, from which the content inherits it. The filter moves
 * along when the footer gets another parent, and a flag keeps the footer's own palette change from
 * starting the update again.
 */
#include "ui/PanelFooter.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

#include "ui/ColorTokens.h"
#include "ui/Typography.h"

namespace klipta {

PanelFooter::PanelFooter(int horizontalPadding, QWidget* parent)
    : QWidget(parent), horizontalPadding_(horizontalPadding), layout_(new QHBoxLayout(this)) {
    layout_->setContentsMargins(horizontalPadding, 0, horizontalPadding, 0);
    layout_->setSpacing(0);
    setFont(typography::systemFont(11));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The parent handed to the base constructor brings no ParentChange to this class's event(), so
    // the first watch starts here.
    watchParent();
}

void PanelFooter::setContent(QWidget* content) {
    if (content_ == content) {
        return;
    }
    if (content_) {
        layout_->removeWidget(content_);
        // Deleted only back in the event loop, since a signal from inside the old content may be
        // what asks for the replacement.
        content_->deleteLater();
    }
    content_ = content;
    if (content != nullptr) {
        layout_->addWidget(content, 1, Qt::AlignVCenter);
    }
}

QSize PanelFooter::sizeHint() const {
    // The pointer turns null when the content is destroyed elsewhere; then only the padding
    // counts.
    const int inner = content_ ? content_->sizeHint().width() : 0;
    return QSize(inner + 2 * horizontalPadding_, kHeight);
}

QSize PanelFooter::minimumSizeHint() const {
    const int inner = content_ ? content_->minimumSizeHint().width() : 0;
    // A plain QWidget without a layout reports -1 as its minimum width; unclamped, a padding of 12
    // would give 23 instead of 24.
    return QSize(std::max(inner, 0) + 2 * horizontalPadding_, kHeight);
}

void PanelFooter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The hairline divider along the top edge.
    const QColor line = AppSurfaceStyle::dividerColor(
        parentWidget() != nullptr ? parentWidget()->palette() : QApplication::palette());
    painter.fillRect(QRectF(horizontalPadding_, 0, width() - 2.0 * horizontalPadding_, 0.5), line);
}

bool PanelFooter::event(QEvent* event) {
    const bool result = QWidget::event(event);
    switch (event->type()) {
        case QEvent::ParentChange:
            watchParent();
            break;
        case QEvent::ApplicationPaletteChange:
        case QEvent::PaletteChange:
            updateTextColour();
            break;
        default:
            break;
    }
    return result;
}

void PanelFooter::watchParent() {
    // The surroundings' text colour is ours to follow, and it changes with
    // the parent's palette even where ours overrides it.
    if (watchedParent_) {
        watchedParent_->removeEventFilter(this);
    }
    watchedParent_ = parentWidget();
    if (watchedParent_) {
        watchedParent_->installEventFilter(this);
    }
    updateTextColour();
}

bool PanelFooter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedParent_ && event->type() == QEvent::PaletteChange) {
        // The filter only listens: the event still reaches the parent.
        updateTextColour();
    }
    return QWidget::eventFilter(watched, event);
}

void PanelFooter::updateTextColour() {
    if (updatingPalette_) {
        return;
    }
    // The secondary colour is derived from the surroundings' text colour, so
    // it is taken again whenever that palette changes.
    const QPalette outer =
        parentWidget() != nullptr ? parentWidget()->palette() : QApplication::palette();
    QPalette own = palette();
    const QColor secondary = AppSurfaceStyle::secondaryForeground(outer);
    // Both roles already match, so no palette change is sent through the content for nothing.
    if (own.color(QPalette::WindowText) == secondary && own.color(QPalette::Text) == secondary) {
        return;
    }
    // setPalette() sends PaletteChange back to event() before it returns, which calls this method
    // again; the flag ends that inner call.
    updatingPalette_ = true;
    own.setColor(QPalette::WindowText, secondary);
    own.setColor(QPalette::Text, secondary);
    setPalette(own);
    updatingPalette_ = false;
}

}  // namespace klipta
