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
// the regular glass material, and a close mark when the message is lasting.
// It has no timer: it shows for as long as its
// owner keeps the message. Owners place it in their panel.
class FloatingStatusToast : public GlassCapsule {
    Q_OBJECT

public:
    explicit FloatingStatusToast(QWidget* parent = nullptr);

    const std::optional<StatusBannerMessage>& banner() const { return banner_; }
    // Shows the message at once (or hides the toast for none).
    void setBanner(const std::optional<StatusBannerMessage>& banner);
    // The same, fading in or out with the transition animation (and sliding,
    // when the owner asked for it).
    void present(const std::optional<StatusBannerMessage>& banner);

    // The toast comes in from its parent's bottom edge and leaves to it while
    // it fades, instead of only fading in place. Its owner then places it
    // with setRestingPosition(), not move().
    void setSlidesFromBottom(bool slides);
    // Where the toast stands in its parent while fully shown.
    void setRestingPosition(const QPoint& topLeft);
    // How far it has come in: 0 gone, 1 fully shown.
    double presentation() const { return presentation_; }

    QSize sizeHint() const override;

Q_SIGNALS:
    // The user clicked a lasting message, which shows a close mark, to close
    // it.
    void dismissRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void showText(const std::optional<StatusBannerMessage>& banner);
    void animateTo(double target, bool hideAtEnd);
    void applyPresentation(double presentation);

    std::optional<StatusBannerMessage> banner_;
    QGraphicsOpacityEffect* opacity_ = nullptr;
    QVariantAnimation* animation_ = nullptr;
    double presentation_ = 0;
    bool slides_ = false;
    std::optional<QPoint> resting_;
};

}  // namespace klipta
