#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "core/Scheduler.h"
#include "ui/GlassPanel.h"

class QTextLayout;

namespace klipta {

class ScreenService;

// The banner: an error icon, the message (at most two lines within 380
// points, the rest elided) and a close button on a glass panel. A click
// anywhere on it, the button included, asks for it to go.
class QuietErrorToastView : public GlassPanel {
    Q_OBJECT

public:
    static constexpr int kCornerRadius = 12;
    static constexpr int kMaxTextWidth = 380;

    explicit QuietErrorToastView(QString message, QWidget* parent = nullptr,
                                 Qt::WindowFlags flags = {});

    const QString& message() const { return message_; }
    // The two (or fewer) lines shown, after eliding.
    QStringList visibleLines() const { return lines_; }
    QRect closeButtonRect() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    // A click on the banner.
    void dismissRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void layoutText();

    QString message_;
    QFont textFont_;
    QStringList lines_;
    int textWidth_ = 0;
    int lineHeight_ = 0;
};

// Shows failures that need no decision as one small banner at the top centre
// of the screen under the pointer. The banner never takes the focus, floats
// above ordinary windows, replaces an earlier banner at once, and goes away
// after 3.6 s or on a click.
class QuietErrorBannerController : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDisplayTime{3600};
    static constexpr int kTopMargin = 28;

    explicit QuietErrorBannerController(Scheduler& scheduler, QObject* parent = nullptr);
    ~QuietErrorBannerController() override;

    // Where the banner may go: the free part of the monitor under the
    // pointer, in points, or nothing to fall back on the toolkit's screen.
    using VisibleFrame = std::function<std::optional<QRectF>()>;
    // The composition root hands the screen layer's frames in here: the
    // toolkit's available area is the desktop's one work area, which on
    // several monitors is not any single monitor's free part.
    void setVisibleFrame(VisibleFrame visibleFrame) { visibleFrame_ = std::move(visibleFrame); }

    void show(const QString& message);
    void dismiss();

    // The banner on screen (not one that is fading out), or null.
    QuietErrorToastView* panel() const { return panel_.data(); }

private:
    Scheduler& scheduler_;
    VisibleFrame visibleFrame_;
    QPointer<QuietErrorToastView> panel_;
    std::optional<Scheduler::Token> dismissTask_;
};

// Where a banner of `size` goes on a screen whose usable area is
// `visibleFrame`: centred, its top edge 28 points below the top.
QPoint bannerOrigin(const QRectF& visibleFrame, const QSize& size);

// The part of the display under `pointer` that dock panels leave free, as
// `screen` reports it; the main display's (else the first one's) when the
// pointer is on none; nothing without displays.
std::optional<QRectF> usableFrameUnderPointer(ScreenService& screen, const QPointF& pointer);

}  // namespace klipta
