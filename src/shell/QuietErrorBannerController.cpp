/*
 * Shows one short error message at a time in a small window near the top of a screen, and takes it
 * away after a set time or on a click. The view measures and wraps its text once, when it is
 * built, and its size and painting rely on those stored lines. The controller holds the current
 * view in panel_ and the pending timeout in dismissTask_; show replaces both, and dismiss clears
 * both before the fade out. A fading view is no longer known to the controller and deletes itself
 * at the end.
 */
#include "shell/QuietErrorBannerController.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTextLayout>

#include "core/Animations.h"
#include "core/WhileAlive.h"
#include "platform/ScreenService.h"
#include "shell/AppWindowLifecycle.h"
#include "ui/ColorTokens.h"
#include "ui/SymbolImage.h"
#include "ui/Typography.h"

namespace klipta {

namespace {

constexpr int kPaddingX = 14;
constexpr int kPaddingY = 10;
constexpr int kSpacing = 10;
constexpr int kIconSize = 16;
constexpr int kCloseSize = 20;
constexpr qreal kCloseSymbolSize = 10.5;

QFont messageFont() {
    return typography::systemFont(12.5, QFont::Medium);
}

}  // namespace

QuietErrorToastView::QuietErrorToastView(QString message, QWidget* parent, Qt::WindowFlags flags)
    : GlassPanel(kCornerRadius, parent, flags),
      message_(std::move(message)),
      textFont_(messageFont()) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    // sizeHint reads the lines, text width and line height set here, so the layout must come
    // before the resize.
    layoutText();
    resize(sizeHint());
}

void QuietErrorToastView::layoutText() {
    // Wrap within the width limit; keep two lines and elide the rest into the
    // second one, so a long message never grows the banner downwards.
    const QFontMetrics metrics(textFont_);
    lineHeight_ = metrics.height();
    lines_.clear();
    textWidth_ = 0;

    QTextLayout layout(message_, textFont_);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    // The first pass only records where each line starts and how long it is; whether the second
    // line must be elided is known only once all lines are counted.
    QList<QPair<int, int>> ranges;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(kMaxTextWidth);
        ranges.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();

    for (int i = 0; i < ranges.size() && i < 2; ++i) {
        QString text;
        if (i == 1 && ranges.size() > 2) {
            // The second line takes the whole rest of the message, not just its own range, so that
            // the elision has something to cut. Line breaks in the rest become single spaces,
            // since it is drawn as one line.
            text = metrics.elidedText(message_.mid(ranges[i].first).simplified(), Qt::ElideRight,
                                      kMaxTextWidth);
        } else {
            text = message_.mid(ranges[i].first, ranges[i].second);
            // Blanks at the end of a range would count in the measured width and make the banner
            // wider than its visible text.
            while (text.endsWith(QLatin1Char(' ')) || text.endsWith(QLatin1Char('\n'))) {
                text.chop(1);
            }
        }
        lines_.append(text);
        textWidth_ = std::max(textWidth_, std::min(kMaxTextWidth, metrics.horizontalAdvance(text)));
    }
    // An empty message still gets one blank line, so lines_ is never empty after the layout.
    if (lines_.isEmpty()) {
        lines_.append(QString());
    }
}

QSize QuietErrorToastView::sizeHint() const {
    const int textHeight = lineHeight_ * static_cast<int>(lines_.size());
    const int contentHeight = std::max({kIconSize, textHeight, kCloseSize});
    // The fixed parts add up to 84 pixels (14 + 16 + 10 + 10 + 20 + 14), so a text 200 wide gives
    // a banner 284 wide. The close button's 20 pixels keep the height at 40 or more.
    return QSize(kPaddingX + kIconSize + kSpacing + textWidth_ + kSpacing + kCloseSize + kPaddingX,
                 kPaddingY + contentHeight + kPaddingY);
}

// Used for painting only: a click anywhere on the banner dismisses it.
QRect QuietErrorToastView::closeButtonRect() const {
    return QRect(width() - kPaddingX - kCloseSize, (height() - kCloseSize) / 2, kCloseSize,
                 kCloseSize);
}

void QuietErrorToastView::paintEvent(QPaintEvent* event) {
    GlassPanel::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& p = palette();

    const QRectF icon(kPaddingX, (height() - kIconSize) / 2.0, kIconSize, kIconSize);
    symbols::paint(painter, icon, "exclamationmark.circle.fill"_sym,
                   AppStatusColor::error(appearance::colorScheme(this)));

    painter.setFont(textFont_);
    painter.setPen(AppSurfaceStyle::primaryForeground(p));
    const int textHeight = lineHeight_ * static_cast<int>(lines_.size());
    const int textX = kPaddingX + kIconSize + kSpacing;
    int y = (height() - textHeight) / 2;
    for (const QString& line : lines_) {
        painter.drawText(QRect(textX, y, textWidth_, lineHeight_), Qt::AlignLeft | Qt::AlignVCenter,
                         line);
        y += lineHeight_;
    }

    const QRectF close = QRectF(closeButtonRect());
    symbols::paint(painter,
                   QRectF(close.center() - QPointF(kCloseSymbolSize / 2, kCloseSymbolSize / 2),
                          QSizeF(kCloseSymbolSize, kCloseSymbolSize)),
                   "xmark"_sym, AppSurfaceStyle::secondaryForeground(p));
}

void QuietErrorToastView::mouseReleaseEvent(QMouseEvent* event) {
    // A press that is dragged off the banner before the release does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT dismissRequested();
    }
}

QuietErrorBannerController::QuietErrorBannerController(Scheduler& scheduler, QObject* parent)
    : QObject(parent), scheduler_(scheduler) {
}

// The view has no parent widget, so it is deleted here; if it is already gone, the pointer is null
// and the delete does nothing.
QuietErrorBannerController::~QuietErrorBannerController() {
    if (dismissTask_) {
        scheduler_.cancel(*dismissTask_);
    }
    delete panel_.data();
}

void QuietErrorBannerController::show(const QString& message) {
    // The old timeout would otherwise close the new banner too early.
    if (dismissTask_) {
        scheduler_.cancel(*dismissTask_);
        dismissTask_.reset();
    }
    if (panel_) {
        // Replaced at once, without a fade.
        QuietErrorToastView* old = panel_.data();
        panel_.clear();
        old->hide();
        old->deleteLater();
    }

    // A tool tip window is override-redirect on X11: the window manager never
    // focuses it, it stays above ordinary windows and appears on every
    // desktop, and clicking it does not activate the application.
    auto* view =
        new QuietErrorToastView(message, nullptr,
                                Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                    Qt::WindowDoesNotAcceptFocus);
    view->setObjectName(QStringLiteral("QuietErrorBanner"));
    connect(view, &QuietErrorToastView::dismissRequested, this,
            &QuietErrorBannerController::dismiss);

    const QSize size = view->sizeHint();
    // The frame comes from the callback if it is set and has an answer, then from the active
    // screen, and at last from a fixed rectangle, so there is always a place to show the banner.
    std::optional<QRectF> visible = visibleFrame_ ? visibleFrame_() : std::nullopt;
    if (!visible) {
        QScreen* screen = activeScreen();
        visible = screen != nullptr ? QRectF(screen->availableGeometry()) : QRectF(0, 0, 1440, 900);
    }
    view->setGeometry(QRect(bannerOrigin(*visible, size), size));
    // Set before show, so the window does not flash at full opacity ahead of its fade.
    view->setWindowOpacity(animations::enabled() ? 0.0 : 1.0);
    view->show();
    panel_ = view;

    if (animations::enabled()) {
        auto* fade = new QPropertyAnimation(view, "windowOpacity", view);
        fade->setDuration(160);
        fade->setEasingCurve(QEasingCurve::OutCubic);
        fade->setEndValue(1.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }

    dismissTask_ = scheduler_.callAfter(kDisplayTime, whileAlive(this, [this] {
                                            // The task is already running, so it is forgotten
                                            // first and dismiss does not try to cancel it.
                                            dismissTask_.reset();
                                            dismiss();
                                        }));
}

void QuietErrorBannerController::dismiss() {
    if (dismissTask_) {
        scheduler_.cancel(*dismissTask_);
        dismissTask_.reset();
    }
    // A second click during the fade out ends here, since panel_ is already cleared.
    if (!panel_) {
        return;
    }
    // Forget the panel first: a following show never touches the fading one.
    QPointer<QuietErrorToastView> fading = panel_;
    panel_.clear();
    if (!animations::enabled()) {
        fading->hide();
        fading->deleteLater();
        return;
    }
    auto* fade = new QPropertyAnimation(fading.data(), "windowOpacity", fading.data());
    fade->setDuration(140);
    fade->setEasingCurve(QEasingCurve::InCubic);
    // With no start value the fade begins at the opacity the window has now, so a banner dismissed
    // while still fading in does not jump to full first.
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, fading.data(), [fading] {
        if (fading) {
            fading->hide();
            fading->deleteLater();
        }
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// Centres the banner across the frame, a fixed margin below its top. In a frame from 0 to 1440, a
// banner 300 wide starts at 720 - 150 = 570.
QPoint bannerOrigin(const QRectF& frame, const QSize& size) {
    return QPoint(
        static_cast<int>(std::round(frame.center().x() - size.width() / 2.0)),
        static_cast<int>(std::round(frame.top() + QuietErrorBannerController::kTopMargin)));
}

std::optional<QRectF> usableFrameUnderPointer(ScreenService& screen, const QPointF& pointer) {
    const QList<CapturableDisplay> displays = screen.displays();
    if (displays.isEmpty()) {
        return std::nullopt;
    }
    const auto under = std::find_if(displays.begin(), displays.end(), [&](const auto& display) {
        return display.frame.contains(pointer);
    });
    const auto main = std::find_if(displays.begin(), displays.end(),
                                   [](const auto& display) { return display.isMain; });
    // The display under the pointer wins, then the main one, then the first listed; the list is
    // known not to be empty here. On an edge shared by two displays, the one listed earlier is
    // taken.
    const CapturableDisplay& display =
        under != displays.end() ? *under : (main != displays.end() ? *main : displays.first());
    const QRectF usable = screen.usableFrame(display.displayID);
    // An empty usable frame would leave no area to place anything in, so the display's full frame
    // stands in for it.
    return usable.isEmpty() ? display.frame : usable;
}

}  // namespace klipta
