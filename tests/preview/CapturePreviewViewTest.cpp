/*
 * Drives the capture preview through its session and widgets and reads back what the window shows.
 * The fixture's open() builds a session on fake or in-memory services and presents it, and view()
 * reaches the widgets through that session's window. Tests change the session, call settle() so
 * that the view can catch up, then compare. The fixture's settings have to be made before open(),
 * and one test may open several sessions in turn. Animations are off unless a test turns them on.
 */
#include <functional>
#include <memory>

#include <QLabel>
#include <QPainterPath>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "canvas/AnnotationCanvasView.h"
#include "core/Animations.h"
#include "core/SettingsStore.h"
#include "preview/CapturePreviewView.h"
#include "preview/PreviewAppearancePopover.h"
#include "preview/PreviewEditorSession.h"
#include "preview/PreviewFooterBar.h"
#include "preview/PreviewWindow.h"
#include "preview/ScreenshotExportService.h"
#include "preview/SearchingSpotlight.h"
#include "support/FakeScheduler.h"
#include "ui/ActivityIndicator.h"
#include "ui/ColorTokens.h"
#include "ui/FloatingStatusToast.h"
#include "ui/PanelButtons.h"

namespace klipta {
namespace {

using Hint = PreviewFooterBar::Hint;

class CapturePreviewViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The switch outlives a test, so it is set here each time: a test that turned it on and
        // stopped at a failed ASSERT would otherwise pass it on to the next.
        animations::setEnabled(false);
        exports_ = std::make_unique<ScreenshotExportService>(std::make_shared<ScreenshotClipboard>(
            [] { return qint64(0); }, [](const QByteArray&) { return true; }));
        behavior_.saveDirectoryPath = dir_.path();
    }

    // The returned reference lasts until session_ is reset or open() is called again. With a
    // composition the picture is rendered from it and pixels counts for nothing, so those callers
    // pass QSize().
    PreviewEditorSession& open(QSize pixels, double scale,
                               std::shared_ptr<const CaptureComposition> composition = nullptr,
                               bool annotate = false) {
        // The plain pointers in services own nothing; the members behind them are declared before
        // session_ and so are destroyed after it.
        PreviewEditorServices services;
        services.exportService = exports_.get();
        services.defaults = &defaults_;
        services.scheduler = &scheduler_;
        // searchingSpotlight_ is copied here, so changing it later does nothing to an open
        // session.
        services.environment = std::make_shared<Environment>(searchingSpotlight_);
        CaptureResult result;
        result.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        result.image.fill(Qt::gray);
        result.scale = scale;
        if (composition) {
            result.image = composition->render(composition->style());
            result.composition = composition;
        }
        // The new session is built before the assignment destroys the old one; tests that open a
        // second one call session_.reset() first so that the two don't overlap.
        session_ =
            std::make_unique<PreviewEditorSession>(result, std::nullopt, behavior_, services);
        session_->present(annotate, false, std::nullopt);
        QCoreApplication::processEvents();
        return *session_;
    }

    // Needs an open session; the cast is unchecked and relies on the window being a PreviewWindow.
    CapturePreviewView& view() { return *static_cast<PreviewWindow*>(session_->window())->view(); }

    static std::shared_ptr<CaptureComposition> composition(bool isWindow, double padding) {
        BackgroundOptions background;
        background.style = BackgroundStyle::solid;
        background.padding = padding;
        background.cornerRadius = 6;
        QImage foreground(200, 120, QImage::Format_ARGB32_Premultiplied);
        foreground.fill(Qt::white);
        return std::make_shared<CaptureComposition>(foreground, 2, background, isWindow,
                                                    std::nullopt, false);
    }

    // Two passes, so that work scheduled while the first one runs, such as a zero timer, gets its
    // turn as well.
    void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    QTemporaryDir dir_;
    MemorySettingsStore defaults_;
    test::FakeScheduler scheduler_;
    std::unique_ptr<ScreenshotExportService> exports_;
    PreviewEditorBehavior behavior_;
    std::unique_ptr<PreviewEditorSession> session_;
    // A clock that stands still, and a spotlight that searches when asked.
    class Environment final : public PreviewEditorEnvironment {
    public:
        explicit Environment(bool searching) : searching_(searching) {}
        double now() const override { return 0; }
        smartselection::SpotlightCandidateSource* makeSpotlightSelection(QObject* parent) override {
            return searching_ ? new test::SearchingSpotlight(parent) : nullptr;
        }

    private:
        const bool searching_;
    };
    bool searchingSpotlight_ = false;
};

TEST_F(CapturePreviewViewTest, TheTopBarFollowsTheSession) {
    open(QSize(400, 300), 2);
    EXPECT_EQ(view().toolButtons().size(), 5) << "no spotlight while smart selection is off";
    EXPECT_FALSE(view().appearanceButton()->isVisibleTo(&view())) << "nothing to restyle";

    session_->toggleAnnotationTool(AnnotationToolKind::Text);
    settle();
    EXPECT_TRUE(view().toolButtons()[3]->isActive());
    EXPECT_FALSE(view().toolButtons()[0]->isActive());

    // While the save panel is open only close and retake stay usable.
    session_->saveAs();
    settle();
    for (PanelTopBarIconButton* button : view().toolButtons()) {
        EXPECT_FALSE(button->isEnabled());
    }
    EXPECT_FALSE(view().saveButton()->isEnabled());
    EXPECT_FALSE(view().copyButton()->isEnabled());
    EXPECT_TRUE(view().retakeButton()->isEnabled());
    EXPECT_TRUE(view().closeButton()->isEnabled());
    // The shortcuts have to be off along with the buttons, or the keyboard would still reach what
    // the buttons refuse.
    for (const char* keys : {"Ctrl+E", "Ctrl+0", "Ctrl+Shift+S", "Ctrl+Z", "Ctrl+Shift+Z"}) {
        EXPECT_FALSE(view().command(QString::fromLatin1(keys))->isEnabled()) << keys;
    }
    session_->handleEscape();
    settle();
    EXPECT_TRUE(view().saveButton()->isEnabled());
    EXPECT_TRUE(view().command(QStringLiteral("Ctrl+E"))->isEnabled());
}

// Escape ends what is in progress first (the popover, a stroke, the save
// panel) and closes the window only when nothing is, as the close button's
// help text "关闭 (Esc)" promises; while a text is typed it is the text
// editor's.
TEST_F(CapturePreviewViewTest, EscapeEndsWhatIsInProgressThenClosesThePreview) {
    struct Case {
        const char* what;
        std::function<void(CapturePreviewView&, PreviewEditorSession&)> start;
        // What one Escape leaves open; nothing when it closes the window.
        std::function<bool(CapturePreviewView&, PreviewEditorSession&)> stillOpenAfter;
    };
    const Case cases[] = {
        {"nothing in progress", [](CapturePreviewView&, PreviewEditorSession&) {}, nullptr},
        {"the appearance popover",
         [](CapturePreviewView& view, PreviewEditorSession&) { view.setShowsAppearance(true); },
         [](CapturePreviewView& view, PreviewEditorSession&) { return !view.showsAppearance(); }},
        {"a stroke being drawn",
         [](CapturePreviewView&, PreviewEditorSession& session) {
             // The stroke is begun and left unfinished, so the annotations still have active input
             // when Escape comes.
             session.annotations().setTool(AnnotationToolKind::Pen);
             session.annotations().beginStroke(QPointF(20, 20), false, false);
         },
         [](CapturePreviewView&, PreviewEditorSession& session) {
             return !session.annotations().hasActiveInput();
         }},
        {"the save panel",
         [](CapturePreviewView&, PreviewEditorSession& session) { session.saveAs(); },
         [](CapturePreviewView&, PreviewEditorSession& session) {
             // A missing panel is not enough: closing the whole preview would remove it too.
             return session.savePanel() == nullptr && session.isEditing();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One setup serves all cases: the composition gives the popover something to restyle, and
        // annotation is on for the stroke.
        PreviewEditorSession& session = open(QSize(), 1, composition(false, 16), true);
        int finishes = 0;
        // The lambda holds a reference to the counter of this pass, one more reason for the reset
        // at the end of the loop.
        QObject::connect(&session, &PreviewSession::finished, [&] { ++finishes; });
        c.start(view(), session);
        settle();
        QShortcut* escape = view().command(QStringLiteral("Esc"));
        ASSERT_TRUE(escape->isEnabled());
        // The check returns true when the thing in progress has ended; a null one marks the case
        // where the first Escape closes the window.
        if (c.stillOpenAfter) {
            // Emitting the signal runs the connected handler without a key press or window focus.
            // It also passes over the enabled state, which is why that is asserted first.
            Q_EMIT escape->activated();
            settle();
            EXPECT_TRUE(c.stillOpenAfter(view(), session));
            EXPECT_EQ(finishes, 0) << "the first Escape only ends what was in progress";
            escape = view().command(QStringLiteral("Esc"));
        }
        Q_EMIT escape->activated();
        // No settle() in between: finished has to come while the signal is being handled.
        EXPECT_EQ(finishes, 1);
        EXPECT_EQ(session.operationPhase(), PreviewEditorSession::OperationPhase::closed);
        session_.reset();
    }

    // Typing: Escape is the text editor's, not the window's.
    PreviewEditorSession& session = open(QSize(400, 300), 1, nullptr, true);
    session.annotations().setTool(AnnotationToolKind::Text);
    session.annotations().beginText(QPointF(20, 20), session.logicalSize());
    settle();
    // An enabled QShortcut would take the key before the text editor sees it.
    EXPECT_FALSE(view().command(QStringLiteral("Esc"))->isEnabled());
}

// While a text is typed Ctrl+C copies the selected text, not the picture:
// the copy button says so to the pointer and to a screen reader alike.
TEST_F(CapturePreviewViewTest, TheCopyButtonTellsWhatCtrlCCopiesNow) {
    PreviewEditorSession& session = open(QSize(400, 300), 1, nullptr, true);
    QAbstractButton* copy = view().copyButton();
    const QString picture = QStringLiteral("复制到剪贴板 (Ctrl+C)");
    const QString typed = QStringLiteral("复制截图（文本编辑中 Ctrl+C 复制所选文字）");
    EXPECT_EQ(copy->toolTip(), picture);
    EXPECT_EQ(copy->accessibleDescription(), picture);

    session.annotations().setTool(AnnotationToolKind::Text);
    session.annotations().beginText(QPointF(20, 20), session.logicalSize());
    settle();
    EXPECT_EQ(copy->toolTip(), typed);
    EXPECT_EQ(copy->accessibleDescription(), typed);

    // Just the typing ends; the test picks no other tool, so the texts have to follow the
    // transaction.
    session.annotations().commitTextTransaction();
    settle();
    EXPECT_EQ(copy->toolTip(), picture);
    EXPECT_EQ(copy->accessibleDescription(), picture);
}

TEST_F(CapturePreviewViewTest, TheFooterHintFollowsTheTool) {
    open(QSize(2880, 1800), 2, nullptr, true);
    PreviewFooterBar* footer = view().footerBar();
    EXPECT_EQ(footer->dimensionsText(), QStringLiteral("2880 × 1800 px · 2x"));
    EXPECT_EQ(footer->formatBadgeText(), QStringLiteral("PNG"));
    const std::pair<AnnotationToolKind, std::optional<Hint>> cases[] = {
        {AnnotationToolKind::Pen, Hint{"Shift", "直线"}},
        {AnnotationToolKind::Highlighter, Hint{"Shift", "直线"}},
        {AnnotationToolKind::Rectangle, Hint{"Shift", "正方形"}},
        {AnnotationToolKind::Text, Hint{"点击", "添加文本"}},
        {AnnotationToolKind::Mosaic, std::nullopt},
    };
    for (const auto& [tool, hint] : cases) {
        session_->annotations().setTool(tool);
        settle();
        EXPECT_EQ(footer->shownHint(), hint) << static_cast<int>(tool);
    }
    // Too narrow for the hint: the row without it.
    session_->annotations().setTool(AnnotationToolKind::Rectangle);
    session_->window()->resize(680, 500);
    settle();
    // The footer is narrowed by hand after the window's own resize has settled, and read at once,
    // as another layout pass could widen it again. Rectangle has a hint, so the width alone can
    // hide it.
    footer->resize(160, footer->height());
    EXPECT_EQ(footer->shownHint(), std::nullopt);
}

// While the spotlight tool waits for its candidates the footer shows the
// small progress indicator, turning, and "识别卡片中…" in the footer's colour.
TEST_F(CapturePreviewViewTest, TheFooterShowsTheSpotlightSearchInProgress) {
    // Both settings are taken over during open(), so they are made first.
    behavior_.enableSmartSelection = true;
    searchingSpotlight_ = true;
    open(QSize(800, 600), 2, nullptr, true);
    PreviewFooterBar* footer = view().footerBar();
    EXPECT_EQ(footer->detectionIndicator(), nullptr);

    // Turned on once the window is up and before the search starts, so that the indicator may spin
    // but the opening isn't animated.
    animations::setEnabled(true);
    session_->toggleAnnotationTool(AnnotationToolKind::Spotlight);
    settle();
    EXPECT_TRUE(footer->showsDetectionProgress());
    ActivityIndicator* indicator = footer->detectionIndicator();
    ASSERT_NE(indicator, nullptr);
    EXPECT_TRUE(indicator->isVisibleTo(footer));
    EXPECT_TRUE(indicator->isSpinning());
    QLabel* searching = nullptr;
    for (QLabel* label : footer->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("识别卡片中…")) {
            searching = label;
        }
    }
    ASSERT_NE(searching, nullptr);
    // Compared with the colour derived from the view's palette instead of a fixed value, so the
    // check holds in light and dark themes alike.
    EXPECT_EQ(searching->palette().color(QPalette::WindowText),
              AppSurfaceStyle::secondaryForeground(view().palette()));
    EXPECT_EQ(indicator->palette().color(QPalette::WindowText),
              searching->palette().color(QPalette::WindowText));
    animations::setEnabled(false);
}

// The status banner comes in from the bottom edge while it fades in, rests
// 40 points above that edge, and leaves the same way.
TEST_F(CapturePreviewViewTest, TheToastSlidesInFromTheBottomEdge) {
    open(QSize(800, 600), 2);
    animations::setEnabled(true);
    FloatingStatusToast* toast = view().toast();
    session_->copyToClipboard();
    ASSERT_TRUE(QTest::qWaitFor([&] { return toast->isVisible(); }, 10000));
    // With a view 600 high and a toast 36 high this is 600 - 40 - 36 = 524; y grows downwards, so
    // a larger y is nearer the bottom edge.
    const int resting = view().height() - 40 - toast->height();
    EXPECT_GT(toast->y(), resting) << "it starts below its place";
    ASSERT_TRUE(QTest::qWaitFor([&] { return toast->presentation() == 1.0; }, 2000));
    EXPECT_EQ(toast->y(), resting);
    EXPECT_EQ(toast->x(), (view().width() - toast->width()) / 2);

    // The resting time runs on the fake scheduler and passes at once; the slide out runs in real
    // time, hence the wait after it.
    scheduler_.advance(PreviewEditorSession::kBannerDuration);
    int lowest = toast->y();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The largest y seen while visible is kept, since the position after hiding says
            // nothing about the way out.
            if (toast->isVisible()) {
                lowest = std::max(lowest, toast->y());
            }
            return !toast->isVisible();
        },
        2000));
    EXPECT_GT(lowest, resting) << "it leaves downwards";
    animations::setEnabled(false);
}

// The popover hangs below the appearance button, the point of its arrow on
// the button's bottom edge; the arrow is part of the glass, the room beside
// it is not.
TEST_F(CapturePreviewViewTest, TheAppearancePopoverPointsAtItsButton) {
    open(QSize(), 2, composition(false, 16));
    view().setShowsAppearance(true);
    PreviewAppearancePopover* popover = view().appearancePopover();
    ASSERT_TRUE(popover->isVisible());
    PanelTopBarIconButton* button = view().appearanceButton();
    // The middle of the button's bottom edge: y = height() is one past its last row, where the
    // popover starts.
    const QPoint edge = button->mapToGlobal(QPoint(button->width() / 2, button->height()));
    EXPECT_EQ(popover->arrowTip(), edge);
    EXPECT_EQ(popover->geometry().top(), edge.y());

    const QPointF tip = popover->mapFromGlobal(QPointF(edge));
    const double arrow = PreviewAppearancePopover::kArrowHeight;
    const QPainterPath shape = popover->panelShape();
    EXPECT_TRUE(shape.contains(tip + QPointF(0, arrow / 2)));
    // Halfway down the arrow, 2 beyond its greatest half width: beside the arrow, above the
    // panel's body.
    EXPECT_FALSE(shape.contains(
        QPointF(tip.x() - PreviewAppearancePopover::kArrowHalfWidth - 2, arrow / 2)));
    EXPECT_FALSE(shape.contains(QPointF(2, arrow / 2)));
    EXPECT_TRUE(shape.contains(QPointF(popover->width() / 2.0, arrow + 20)));
    // The mask has to agree with the shape; (2, 2) lies in the empty strip beside the arrow.
    const QRegion mask = popover->windowMask();
    EXPECT_TRUE(mask.contains((tip + QPointF(0, arrow / 2)).toPoint()));
    EXPECT_FALSE(mask.contains(QPoint(2, 2)));
}

TEST_F(CapturePreviewViewTest, TheZoomControl) {
    open(QSize(2880, 1800), 2);
    PreviewFooterBar* footer = view().footerBar();
    ASSERT_TRUE(footer->zoomIsButton()) << "a large capture is fitted";
    EXPECT_TRUE(footer->zoomText().endsWith('%'));
    EXPECT_LT(footer->zoomText().chopped(1).toInt(), 100);
    EXPECT_EQ(footer->zoomHelp(), QStringLiteral("点击查看 1:1 实际大小 (Ctrl+0 · 双击图片)"));
    session_->toggleZoom();
    settle();
    EXPECT_EQ(footer->zoomText(), QStringLiteral("100% (1:1)"));
    EXPECT_EQ(footer->zoomHelp(), QStringLiteral("点击适应窗口大小 (Ctrl+0)"));
    EXPECT_TRUE(view().canvas()->usesNearestNeighbor());

    session_.reset();
    open(QSize(200, 100), 2);
    // 200 × 100 pixels at scale 2 are 100 × 50 points. Fitting doesn't enlarge them, so there are
    // no two sizes to switch between.
    EXPECT_FALSE(view().footerBar()->zoomIsButton()) << "a small capture fits at full size";
    EXPECT_EQ(view().footerBar()->zoomText(), QStringLiteral("100%"));
}

TEST(PreviewAppearanceStepTest, PressesMoveOntoTheGrid) {
    struct Case {
        double value;
        double lowest;
        double highest;
        double step;
        double down;
        double up;
    };
    // The value goes to the nearest grid line first and then one step on: 13 with step 8 becomes
    // 16, then 8 or 24, and 31 with step 2 becomes 32, then 30. The ends clamp, so 31 upwards
    // stops at 32 instead of 34.
    const Case cases[] = {
        {64, 0, 160, 8, 56, 72}, {13, 0, 160, 8, 8, 24},       {160, 0, 160, 8, 152, 160},
        {31, 0, 32, 2, 30, 32},  {0.33, 0, 1, 0.05, 0.3, 0.4}, {0, 0, 1, 0.05, 0, 0.05},
    };
    for (const Case& c : cases) {
        // Each direction needs just the limit it moves towards. The tolerance is there because
        // 0.05 has no exact binary form.
        EXPECT_NEAR(PreviewAppearancePopover::steppedDown(c.value, c.lowest, c.step), c.down, 1e-9)
            << c.value;
        EXPECT_NEAR(PreviewAppearancePopover::steppedUp(c.value, c.highest, c.step), c.up, 1e-9)
            << c.value;
    }
}

TEST_F(CapturePreviewViewTest, AppearanceRowsFollowTheComposition) {
    open(QSize(), 2, composition(false, 0));
    EXPECT_TRUE(view().appearanceButton()->isVisibleTo(&view()));
    view().setShowsAppearance(true);
    PreviewAppearancePopover* popover = view().appearancePopover();
    EXPECT_TRUE(popover->cornerRadiusRow().widget->isVisibleTo(popover));
    EXPECT_FALSE(popover->shadowRow().widget->isEnabled()) << "no shadow without padding";
    EXPECT_EQ(popover->shadowRow().widget->toolTip(), QStringLiteral("留白大于 0 时可调整阴影"));
    EXPECT_FALSE(popover->paddingRow().minus->isEnabled());
    EXPECT_EQ(popover->paddingRow().value->text(), QStringLiteral("0 pt"));

    popover->paddingRow().plus->click();
    // The style changes within the click, whereas the row's text is read after settle().
    EXPECT_EQ(session_->compositionStyle()->padding, 8);
    settle();
    EXPECT_EQ(popover->paddingRow().value->text(), QStringLiteral("8 pt"));
    EXPECT_TRUE(popover->shadowRow().widget->isEnabled());

    // An export closes the popover.
    scheduler_.advance(std::chrono::milliseconds(35));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session_->isComposing(); }, 10000));
    session_->saveAs();
    settle();
    EXPECT_FALSE(view().showsAppearance());

    session_->handleEscape();
    session_.reset();
    open(QSize(), 2, composition(true, 16));
    view().setShowsAppearance(true);
    EXPECT_FALSE(view().appearancePopover()->cornerRadiusRow().widget->isVisibleTo(
        view().appearancePopover()))
        << "a window keeps its own corners";
}

}  // namespace
}  // namespace klipta
