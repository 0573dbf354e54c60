#pragma once

#include <optional>

#include "ui/GlassPanel.h"
#include "ui/StatusBannerMessage.h"
#include "ui/SymbolImage.h"

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace klipta {

// The symbol and the colour of a kind: success a green check, info the
// warning colour (never blue), error a red exclamation mark.
SymbolName statusBannerSymbol(StatusBannerKind kind);
QColor statusBannerColor(StatusBannerKind kind, ColorScheme scheme);

// The capsule that shows a status message: the kind's symbol and the text on
// the regular glass material. It has no timer: it shows for as long as its
// owner keeps the message. Owners place it in their panel.
class FloatingStatusToast : public GlassCapsule {
    Q_OBJECT

public:
    explicit FloatingStatusToast(QWidget* parent = nullptr);

    const std::optional<StatusBannerMessage>& banner() const { return banner_; }
    // Shows the message at once (or hides the toast for none).
    void setBanner(const std::optional<StatusBannerMessage>& banner);
    // The same, fading in or out with the transition animation.
    void present(const std::optional<StatusBannerMessage>& banner);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fade(double to, bool hideAtEnd);

    std::optional<StatusBannerMessage> banner_;
    QGraphicsOpacityEffect* opacity_ = nullptr;
    QVariantAnimation* fadeAnimation_ = nullptr;
};

}  // namespace klipta
