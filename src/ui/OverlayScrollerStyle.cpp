/*
 * Wraps a base style and changes two answers, whether scroll bars are transient and how thick they
 * are, passing all other questions on. apply() sets one shared instance on both bars of a scroll
 * area.
 */
#include "ui/OverlayScrollerStyle.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

namespace klipta {

OverlayScrollerStyle::OverlayScrollerStyle(QStyle* base) : QProxyStyle(base) {
}

int OverlayScrollerStyle::styleHint(StyleHint hint, const QStyleOption* option,
                                    const QWidget* widget, QStyleHintReturn* returnData) const {
    if (hint == SH_ScrollBar_Transient) {
        return 1;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

int OverlayScrollerStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                      const QWidget* widget) const {
    if (metric == PM_ScrollBarExtent) {
        return kSmallExtent;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

namespace overlayscrollers {

void apply(QAbstractScrollArea* area) {
    if (area == nullptr) {
        return;
    }
    auto* style = new OverlayScrollerStyle;
    // QWidget::setStyle() does not take ownership, so the area is made the parent and deletes the
    // style with itself.
    style->setParent(area);
    area->verticalScrollBar()->setStyle(style);
    area->horizontalScrollBar()->setStyle(style);
}

}  // namespace overlayscrollers

}  // namespace klipta
