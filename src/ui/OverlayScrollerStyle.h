#pragma once

#include <QProxyStyle>

class QAbstractScrollArea;

namespace klipta {

// Scroll bars in the overlay style: drawn over the content they scroll
// instead of beside it, shown while the content moves or the pointer is on
// them and hidden again by themselves (the toolkit's transient scroll bars),
// at the small control size. Everything else is the base style's.
class OverlayScrollerStyle : public QProxyStyle {
    Q_OBJECT

public:
    // The thickness of a small scroll bar while it shows.
    static constexpr int kSmallExtent = 11;

    // Without a base the application's style is used.
    explicit OverlayScrollerStyle(QStyle* base = nullptr);

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};

namespace overlayscrollers {

// Gives both scroll bars of `area` the overlay style (owned by `area`).
void apply(QAbstractScrollArea* area);

}  // namespace overlayscrollers

}  // namespace klipta
