/*
 * Drives the selection overlay's controller through a test fixture and checks what the overlay
 * shows, which keys it holds and what it reports when it ends. A typical test sets the pointer,
 * the window list and the preferences first, because the overlay works from them once begun, then
 * calls begin and sends mouse, key or hot key input. Results are read from the controller's state
 * while the overlay is up, and from the list of reports after it has ended. Grab retries and late
 * reports wait on the test clock, so those tests advance it themselves. Two helpers record things
 * the state does not hold: what a server picture was asked to paint, and whether Escape was held
 * when a panel appeared.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "SelectionTestSupport.h"

namespace klipta {
namespace {

using test::OverlayFixture;

using test::kEscape;
constexpr KeyCombination kTab{48, 0};

class SelectionControllerTest : public OverlayFixture {};

// The coordinates in the other tests rest on this layout. The right screen starts at x = 1280, so
// a point such as (1500, 300) lies on it, and its scale of 2 makes its device pixels differ from
// its points.
TEST_F(SelectionControllerTest, TheTestScreensAreTwoWithDifferentScales) {
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    EXPECT_EQ(left()->geometry(), QRect(0, 0, 1280, 800));
    EXPECT_EQ(right()->geometry(), QRect(1280, 0, 1024, 768));
    EXPECT_EQ(left()->devicePixelRatio(), 1);
    EXPECT_EQ(right()->devicePixelRatio(), 2);
}

TEST_F(SelectionControllerTest, CoversEveryScreenWithItsOwnPictureAndPointerPanelActive) {
    // Past x = 1280, so on the right screen. It is set before begin, which picks the active panel
    // from it.
    pointer = QPointF(1500, 300);
    begin(request(CaptureMode::region));
    ASSERT_EQ(controller->panelCount(), 2);
    ASSERT_TRUE(controller->awaitsSelection());
    SelectionPanel* leftPanel = controller->panels().at(0);
    SelectionPanel* rightPanel = controller->panels().at(1);
    EXPECT_EQ(leftPanel->globalFrame(), QRectF(0, 0, 1280, 800));
    EXPECT_EQ(rightPanel->globalFrame(), QRectF(1280, 0, 1024, 768));
    EXPECT_TRUE(leftPanel->isVisible());
    EXPECT_EQ(leftPanel->picture().image().pixelColor(5, 5), QColor(Qt::red));
    EXPECT_EQ(rightPanel->picture().image().pixelColor(5, 5), QColor(Qt::blue));
    // The picture is in device pixels while the frame is in points: 1024 x 768 at scale 2 gives
    // 2048 x 1536.
    EXPECT_EQ(rightPanel->picture().image().size(), QSize(2048, 1536));
    EXPECT_EQ(controller->activePanel(), rightPanel);
    EXPECT_TRUE(grab->held);
}

TEST_F(SelectionControllerTest, AScreenWithoutSnapshotGetsASeeThroughPanel) {
    SelectionRequest r = request(CaptureMode::region);
    // The last entry belongs to the right screen, so panel 1 is the one left without a picture.
    r.frozenDisplays.removeLast();
    begin(r);
    EXPECT_TRUE(controller->panels().at(0)->isOpaquePanel());
    EXPECT_FALSE(controller->panels().at(1)->isOpaquePanel());
    EXPECT_TRUE(controller->panels().at(1)->testAttribute(Qt::WA_TranslucentBackground));
}

TEST_F(SelectionControllerTest, TheNextOverlayReusesTheWindowsOfTheLast) {
    begin(request(CaptureMode::region));
    // A copy of the list, kept so that the windows can be looked at after Escape and compared with
    // those of the next overlay.
    const QList<SelectionPanel*> first = controller->panels();
    key(OverlayKey::escape);
    // The panel is still reachable after the overlay has ended: it is hidden for reuse, not
    // destroyed. Its picture must go all the same, so that a hidden window does not hold on to a
    // whole screen's image.
    EXPECT_FALSE(first[0]->isVisible());
    EXPECT_TRUE(first[0]->picture().isNull()) << "the picture goes at once";

    begin(request(CaptureMode::window));
    EXPECT_EQ(controller->panels(), first);
    EXPECT_EQ(controller->panels()[0]->picture().image().pixelColor(1, 1), QColor(Qt::red));
    key(OverlayKey::escape);

    // A screen without a picture this time needs a see-through window.
    SelectionRequest r = request(CaptureMode::region);
    r.frozenDisplays.removeLast();
    begin(r);
    // Reuse is decided screen by screen. The left screen still has a picture and keeps its window,
    // and only the right one, which turns from opaque to see-through, gets another.
    EXPECT_EQ(controller->panels()[0], first[0]);
    EXPECT_NE(controller->panels()[1], first[1]);
}

// The picture kept on the display server, as the panels paint with it.
class RecordingServerPicture final : public FrozenServerPicture {
public:
    // One recorded request. Both lists below share this type; for a patch the alpha is only a
    // filler 0, so paintedAt must not look through the patches.
    struct Painted {
        quint32 window;
        QRegion area;
        double alpha;
    };
    bool fitsWindow(quint32) const override { return fits; }
    void paintInto(quint32 window, const QRegion& area, double alpha) const override {
        // Requests for an empty area paint nothing and are left out, so an entry in the list means
        // that pixels were really covered.
        if (!area.isEmpty()) {
            painted.push_back({window, area, alpha});
        }
    }
    void putPatch(quint32 window, const QImage& patch, const QPoint& at) const override {
        patches.push_back({window, QRegion(QRect(at, patch.size())), 0});
    }
    // Joins the areas of the requests made at exactly this alpha. The comparison of doubles is
    // exact, so a caller must pass the same value the panel used, as the tests do with dimAlpha or
    // a plain 0. Areas painted twice count once, because a region is a union.
    QRegion paintedAt(double alpha) const {
        QRegion all;
        for (const Painted& p : painted) {
            if (p.alpha == alpha) {
                all += p.area;
            }
        }
        return all;
    }

    bool fits = true;
    // Mutable because the overridden paint methods are const and still have to write down their
    // calls.
    mutable std::vector<Painted> painted;
    mutable std::vector<Painted> patches;
};

// A panel over a picture kept on the server has the server paint it into
// the window, dimmed at the frame's level around the clear rectangle, and
// puts only the decorations itself: the window never gets a buffer of its
// size. Where the window does not fit the picture the panel paints it all.
TEST_F(SelectionControllerTest, PanelsOverServerPicturesPaintWithoutAScreenSizedBuffer) {
    // The pointer at (200, 200) lies inside this window, so it is highlighted from the start and
    // its rectangle is the part the server must paint undimmed.
    windows = {test::windowWith(3, QRectF(100, 100, 400, 300))};
    pointer = QPointF(200, 200);
    auto leftServer = std::make_shared<RecordingServerPicture>();
    auto rightServer = std::make_shared<RecordingServerPicture>();
    SelectionRequest r = request(CaptureMode::window);
    // The fixture's frozen image stays in place beside the server picture, so a panel can still
    // paint by itself when the server picture does not fit.
    r.frozenDisplays[0].serverPicture = leftServer;
    r.frozenDisplays[1].serverPicture = rightServer;
    begin(r);
    // Lets the panels' pending paint events run. The records below are filled by those paints.
    QCoreApplication::processEvents();
    SelectionPanel* leftPanel = controller->panels().at(0);
    SelectionPanel* rightPanel = controller->panels().at(1);
    ASSERT_TRUE(leftPanel->paintsOnServer());
    ASSERT_TRUE(rightPanel->paintsOnServer());
    EXPECT_FALSE(leftPanel->holdsBuffer());
    EXPECT_FALSE(rightPanel->holdsBuffer());

    const quint32 leftWindow = quint32(leftPanel->winId());
    const QRegion screen(0, 0, 1280, 800);
    // The screen is split into three kinds of area: dimmed by the server, clear from the server,
    // and patches drawn by the panel. The checks below take them apart with region arithmetic,
    // where an empty difference means that nothing lies outside.
    const QRegion around = leftServer->paintedAt(dimAlpha(DimLevel::around));
    const QRegion clear = leftServer->paintedAt(0);
    QRegion patched;
    for (const auto& p : leftServer->patches) {
        EXPECT_EQ(p.window, leftWindow);
        patched += p.area;
    }
    EXPECT_FALSE(clear.isEmpty());
    EXPECT_TRUE((clear - QRegion(100, 100, 400, 300)).isEmpty()) << "only the window is clear";
    EXPECT_TRUE(around.contains(QPoint(1000, 700)));
    EXPECT_TRUE((screen - around - clear - patched).isEmpty()) << "every pixel is painted";
    EXPECT_TRUE(patched.contains(QPoint(100, 100))) << "the clear shape's edge is drawn here";
    // The rectangles of a region do not overlap, so adding up their areas counts each pixel once.
    // The limit is a quarter of the screen, 1280 * 800 / 4 = 256000 pixels; a panel that patched
    // its whole area would reach 1024000.
    std::int64_t patchedPixels = 0;
    for (const QRect& rect : patched) {
        patchedPixels += std::int64_t(rect.width()) * rect.height();
    }
    EXPECT_LT(patchedPixels, std::int64_t(1280) * 800 / 4) << "decorations only";
    // The right screen is twice as dense: the server paints device pixels.
    EXPECT_TRUE(rightServer->paintedAt(dimAlpha(DimLevel::elsewhere)).contains(QPoint(2000, 1500)));

    key(OverlayKey::escape);
    // A window that does not fit its picture is painted by the panel.
    leftServer->fits = false;
    // The same request serves again: it shares the recorders by pointer, so the changed answer of
    // the left one takes effect without building a new request. Only the left panel falls back,
    // which shows that the choice is made for each panel.
    begin(r);
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller->panels().at(0)->paintsOnServer());
    EXPECT_TRUE(controller->panels().at(1)->paintsOnServer());
    key(OverlayKey::escape);
}

TEST_F(SelectionControllerTest, ACoverShowsThePictureUndarkenedFromTheServer) {
    preferences->setStyle(BackgroundStyle::gradient);
    preferences->setUseRealBackdropFusion(true);
    windows = {test::windowWith(3, QRectF(100, 100, 400, 300))};
    auto server = std::make_shared<RecordingServerPicture>();
    SelectionRequest r = request(CaptureMode::window);
    r.frozenDisplays.removeLast();
    r.frozenDisplays[0].serverPicture = server;
    begin(r);
    QCoreApplication::processEvents();
    // Drops what the open overlay has painted so far, dimmed areas and decorations included, so
    // that the checks below see only what the cover paints.
    server->painted.clear();
    server->patches.clear();
    // The press alone picks the window and ends the overlay. No events are processed between it
    // and the checks, so the undimmed picture must have been painted by the time the report
    // arrived.
    mouse(QEvent::MouseButtonPress, {200, 200});
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_NE(reports[0].cover, nullptr);
    EXPECT_EQ(server->paintedAt(0), QRegion(0, 0, 1280, 800)) << "all of it, at once";
    EXPECT_TRUE(server->paintedAt(dimAlpha(DimLevel::around)).isEmpty());
    EXPECT_TRUE(server->patches.empty()) << "no decorations on a cover";
    reports[0].cover->close();
}

// --- Region drag ------------------------------------------------------------

TEST_F(SelectionControllerTest, ADragGivesTheRectangleBetweenItsCorners) {
    windows = {test::windowWith(7, QRectF(50, 50, 300, 300))};
    begin(request(CaptureMode::region));
    // The drag runs left and down, so the start is not the top left corner. The rectangle is put
    // in order: x from 60 to 100 gives a width of 40, y from 100 to 180 a height of 80.
    drag({100, 100}, {60, 180});
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].selection);
    EXPECT_EQ(reports[0].selection->mode, CaptureMode::region);
    EXPECT_EQ(reports[0].selection->rect, QRectF(60, 100, 40, 80));
    ASSERT_TRUE(reports[0].selection->window) << "the window under the drag start";
    EXPECT_EQ(reports[0].selection->window->windowID, 7u);
    EXPECT_EQ(controller->panelCount(), 0);
    EXPECT_EQ(reports[0].cover, nullptr);
}

// Both sides must reach 4 points, with no rounding: from (100, 100) a drag to 104 is exactly 4 and
// finishes, while 103.99 on either axis gives 3.99 and does not. The last case is a click without
// movement.
TEST_F(SelectionControllerTest, ADragFinishesFromFourByFourPoints) {
    struct Case {
        QPointF to;
        bool finishes;
    };
    for (const Case& c : {Case{{104, 104}, true}, Case{{104, 103.99}, false},
                          Case{{103.99, 104}, false}, Case{{100, 100}, false}}) {
        reports.clear();
        begin(request(CaptureMode::region));
        drag({100, 100}, c.to);
        EXPECT_EQ(reports.size(), c.finishes ? 1u : 0u)
            << c.to.x() << "," << c.to.y()
            << (reports.empty() || !reports[0].selection
                    ? std::string()
                    : ::testing::PrintToString(reports[0].selection->rect));
        if (!c.finishes) {
            EXPECT_TRUE(controller->awaitsSelection()) << "the overlay stays open";
            EXPECT_FALSE(controller->state().selectedRect) << "the highlight is dropped";
            EXPECT_FALSE(controller->state().isDragging);
            // Ends the overlay that stayed open. Otherwise the begin of the next case would cancel
            // it and add an empty report after the list was cleared, and the count would be wrong.
            controller->finish(std::nullopt);
        }
    }
}

TEST_F(SelectionControllerTest, ADragIsClippedToTheScreenItStartedOn) {
    begin(request(CaptureMode::region));
    // The left screen ends at (1280, 800), so the drag to (1500, 900) is cut there: 1280 - 1200 =
    // 80 wide and 800 - 700 = 100 high. The part that runs over the right screen is lost, not
    // captured from it.
    drag({1200, 700}, {1500, 900});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].selection->rect, QRectF(1200, 700, 80, 100));
}

// --- Window mode ------------------------------------------------------------

TEST_F(SelectionControllerTest, WindowModePicksTheFrontMostWindowUnderThePointer) {
    // The list runs from front to back and the first window that contains the point wins. Both
    // contain (150, 150), so the order decides.
    windows = {test::windowWith(1, QRectF(100, 100, 200, 200), QStringLiteral("Front")),
               test::windowWith(2, QRectF(0, 0, 1000, 700), QStringLiteral("Back"))};
    begin(request(CaptureMode::window));
    mouse(QEvent::MouseMove, {150, 150});
    ASSERT_TRUE(controller->state().hoveredWindow);
    EXPECT_EQ(controller->state().hoveredWindow->windowID, 1u);
    EXPECT_EQ(controller->state().selectedRect, QRectF(100, 100, 200, 200));

    // The right edge belongs to the window behind.
    mouse(QEvent::MouseMove, {300, 150});
    // Window 1 spans x from 100 up to but not including 300, so at exactly 300 the pointer is over
    // window 2.
    EXPECT_EQ(controller->state().hoveredWindow->windowID, 2u);

    // The hover still names window 2 here, since no move came before the press. The press looks up
    // the window at its own position, and 299.5 is still inside window 1.
    mouse(QEvent::MouseButtonPress, {299.5, 150});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].selection->mode, CaptureMode::window);
    EXPECT_EQ(reports[0].selection->window->windowID, 1u);
    EXPECT_EQ(reports[0].selection->rect, QRectF(100, 100, 200, 200));
}

TEST_F(SelectionControllerTest, WindowModePressWithoutAWindowUsesTheHoveredOneOrNothing) {
    windows = {test::windowWith(1, QRectF(100, 100, 200, 200))};
    // Placed away from the window before begin, so that the overlay does not start with a hovered
    // window; the first press then has nothing to fall back on.
    pointer = QPointF(900, 600);
    begin(request(CaptureMode::window));
    mouse(QEvent::MouseButtonPress, {900, 600});
    mouse(QEvent::MouseButtonRelease, {900, 600});
    EXPECT_TRUE(reports.empty()) << "no window under the pointer and none hovered";

    mouse(QEvent::MouseMove, {150, 150});
    // The press lands on the desktop without a move before it, so window 1 is still the hovered
    // one and is taken instead.
    mouse(QEvent::MouseButtonPress, {900, 600});
    ASSERT_EQ(reports.size(), 1u) << "the hovered window is picked";
    EXPECT_EQ(reports[0].selection->window->windowID, 1u);
}

// --- Fixed frame ------------------------------------------------------------

TEST_F(SelectionControllerTest, RepeatRegionStartsWhereTheLastRegionWasClampedToItsScreen) {
    // The last region's centre is on the right screen, near its bottom edge;
    // the pointer is on the left screen.
    preferences->setLastRegionRect(QRectF(2000, 600, 300, 200));
    pointer = QPointF(100, 100);
    SelectionRequest r = request(CaptureMode::region);
    r.startWithFixedFrame = true;
    begin(r);
    ASSERT_TRUE(controller->state().isFixedFrameMode);
    // The right screen ends at y = 768, so a frame 200 high can start no lower than 768 - 200 =
    // 568. Its right edge at 2300 is still inside 2304, so x stays.
    EXPECT_EQ(controller->state().selectedRect, QRectF(2000, 568, 300, 200));

    // 2 points of pointer movement leave the frame where it is; 3 make it
    // follow the pointer.
    mouse(QEvent::MouseMove, {102, 100});
    EXPECT_EQ(controller->state().selectedRect, QRectF(2000, 568, 300, 200));
    mouse(QEvent::MouseMove, {100, 103});
    // The frame is centred on the pointer and then kept inside the pointer's screen, now the left
    // one. x would be 100 - 150 = -50 and is held at 0; y is 103 - 100 = 3.
    EXPECT_EQ(controller->state().selectedRect, QRectF(0, 3, 300, 200));

    // A click anywhere confirms the frame where it is.
    mouse(QEvent::MouseButtonPress, {700, 500});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].selection->rect, QRectF(0, 3, 300, 200));
    EXPECT_EQ(reports[0].selection->mode, CaptureMode::region);
}

TEST_F(SelectionControllerTest, ALastRegionUnderFourPointsGivesAPlainRegionOverlay) {
    // Only the width is too small. One side under 4 points is enough to make the last region
    // unusable, whatever the other side measures.
    preferences->setLastRegionRect(QRectF(10, 10, 3, 200));
    SelectionRequest r = request(CaptureMode::region);
    r.startWithFixedFrame = true;
    begin(r);
    EXPECT_FALSE(controller->state().isFixedFrameMode);
    key(OverlayKey::f);
    EXPECT_FALSE(controller->state().isFixedFrameMode) << "F does nothing without a last region";
    EXPECT_FALSE(controller->registeredHotKeyIDs().contains(10u));
}

TEST_F(SelectionControllerTest, ArrowsNudgeTheFixedFrameInsideItsScreen) {
    preferences->setLastRegionRect(QRectF(100, 100, 300, 200));
    SelectionRequest r = request(CaptureMode::region);
    r.startWithFixedFrame = true;
    begin(r);
    ASSERT_EQ(controller->state().selectedRect, QRectF(100, 100, 300, 200));

    // An arrow moves the frame by 1 point, with Shift by 10: x goes from 100 to 90 here, and the
    // plain arrow below takes y from 100 to 99.
    key(OverlayKey::left, Qt::ShiftModifier);
    EXPECT_EQ(controller->state().selectedRect, QRectF(90, 100, 300, 200));
    key(OverlayKey::up);
    EXPECT_EQ(controller->state().selectedRect, QRectF(90, 99, 300, 200));
    // Twenty steps of 10 would take x from 90 to -110, so the frame must stop at 0 on the way.
    for (int i = 0; i < 20; ++i) {
        key(OverlayKey::left, Qt::ShiftModifier);
    }
    EXPECT_EQ(controller->state().selectedRect, QRectF(0, 99, 300, 200)) << "stops at the edge";

    // Alt with an arrow is not the overlay's.
    EXPECT_FALSE(controller->handleKey(OverlayKey::left, Qt::AltModifier));
    EXPECT_FALSE(controller->handleKey(OverlayKey::returnKey, Qt::ShiftModifier));

    // The hot keys do the same as the keyboard path.
    keys->press({124, 0x0200});
    // Continues from (0, 99): the first hot key adds 10 to x, the second adds 1 to y.
    EXPECT_EQ(controller->state().selectedRect, QRectF(10, 99, 300, 200));
    keys->press({125, 0});
    EXPECT_EQ(controller->state().selectedRect, QRectF(10, 100, 300, 200));
}

TEST_F(SelectionControllerTest, ReturnConfirmsTheFixedFrameWithTheWindowUnderItsCentre) {
    windows = {test::windowWith(4, QRectF(200, 150, 100, 100))};
    preferences->setLastRegionRect(QRectF(100, 100, 300, 200));
    SelectionRequest r = request(CaptureMode::region);
    r.startWithFixedFrame = true;
    begin(r);
    // The frame's centre is (100 + 150, 100 + 100) = (250, 200), inside window 4, although the
    // frame's corners lie outside that window.
    keys->press({36, 0});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].selection->rect, QRectF(100, 100, 300, 200));
    ASSERT_TRUE(reports[0].selection->window);
    EXPECT_EQ(reports[0].selection->window->windowID, 4u);

    // Over the desktop the selection has no window.
    windows.clear();
    // Cleared so that index 0 is the report of the second overlay.
    reports.clear();
    r = request(CaptureMode::region);
    r.startWithFixedFrame = true;
    begin(r);
    key(OverlayKey::keypadEnter);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].selection->window);
}

// --- Modes and keys ---------------------------------------------------------

TEST_F(SelectionControllerTest, TheRegisteredHotKeysFollowTheState) {
    // With a usable last region set, F has something to switch to. Where F does nothing below, the
    // mode or the request is the reason, not a missing region.
    preferences->setLastRegionRect(QRectF(100, 100, 300, 200));
    using Ids = QList<quint32>;
    begin(request(CaptureMode::window));
    EXPECT_EQ(controller->registeredHotKeyIDs(), (Ids{1, 2, 3}));

    key(OverlayKey::f);
    EXPECT_EQ(controller->state().mode, CaptureMode::window) << "F does nothing in window mode";
    key(OverlayKey::tab);
    EXPECT_EQ(controller->state().mode, CaptureMode::region);
    EXPECT_EQ(controller->registeredHotKeyIDs(), (Ids{1, 2, 3}));
    key(OverlayKey::f);
    EXPECT_TRUE(controller->state().isFixedFrameMode);
    // The frame's own keys are added to the base set while the fixed frame is on. Pressing hot key
    // 3 then leaves the frame and drops its rectangle.
    EXPECT_EQ(controller->registeredHotKeyIDs(),
              (Ids{1, 2, 3, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    keys->press({3, 0});
    EXPECT_FALSE(controller->state().isFixedFrameMode) << "F again: back to the free drag";
    EXPECT_FALSE(controller->state().selectedRect);

    // Smart selection is a flag on top of region mode, not a mode the state keeps, so the state
    // reports region. It has its own hot keys and leaves out 3. The first Tab goes to window mode
    // and clears the flag; later ones switch between window and region only.
    SelectionRequest smart = request(CaptureMode::smart);
    begin(smart);
    EXPECT_TRUE(controller->state().isSmartSelection);
    EXPECT_EQ(controller->state().mode, CaptureMode::region);
    EXPECT_EQ(controller->registeredHotKeyIDs(), (Ids{1, 2, 20, 21, 22, 23}));
    key(OverlayKey::tab);
    EXPECT_FALSE(controller->state().isSmartSelection);
    EXPECT_EQ(controller->state().mode, CaptureMode::window);
    key(OverlayKey::tab);
    EXPECT_EQ(controller->state().mode, CaptureMode::region);
    EXPECT_FALSE(controller->state().isSmartSelection) << "never back to smart";

    SelectionRequest scrolling = request(CaptureMode::region);
    // Without mode switching the request to start smart is ignored too, and only hot key 1 stays
    // registered. Tab and F sent through the key path must also do nothing, so the rule does not
    // rest on the hot keys alone.
    scrolling.allowModeSwitch = false;
    scrolling.startWithSmartSelection = true;
    begin(scrolling);
    EXPECT_FALSE(controller->state().isSmartSelection);
    EXPECT_EQ(controller->registeredHotKeyIDs(), (Ids{1}));
    key(OverlayKey::tab);
    key(OverlayKey::f);
    EXPECT_EQ(controller->state().mode, CaptureMode::region);
    EXPECT_FALSE(controller->state().isFixedFrameMode);
}

TEST_F(SelectionControllerTest, EveryEndReleasesEveryGrab) {
    // What must hold after an end by any of the paths below: no hot key grabbed, neither at the
    // grabber nor in the registry, no keyboard grab, and no timer that could take the keyboard
    // again later.
    const auto expectReleased = [&](const char* path) {
        EXPECT_TRUE(keys->grabbed.isEmpty()) << path;
        EXPECT_TRUE(registry->grabbedCombinations().isEmpty()) << path;
        EXPECT_FALSE(grab->held) << path;
        EXPECT_EQ(clock.pendingCount(), 0u) << path << ": no grab retry left behind";
    };
    begin(request(CaptureMode::window));
    EXPECT_TRUE(keys->grabbed.contains(kEscape));
    keys->press(kEscape);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].selection);
    expectReleased("escape hot key");

    begin(request(CaptureMode::region));
    mouse(QEvent::MouseButtonPress, {300, 300}, Qt::RightButton);
    // The reports are not cleared between the paths, so the counts go up by one with each end.
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_FALSE(reports[1].selection);
    EXPECT_EQ(reports[1].cover, nullptr);
    expectReleased("right click");

    begin(request(CaptureMode::region));
    key(OverlayKey::escape, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(reports.size(), 3u) << "Escape with modifiers cancels through the key path";
    expectReleased("escape key");

    // More refusals than the retries in 100 ms will use up, so the overlay ends while a retry is
    // still waiting. The drag must cancel that retry, or it would run with no overlay on screen.
    grab->refusalsLeft = 1000;
    begin(request(CaptureMode::region));
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_GT(grab->attempts, 3) << "a refused grab is tried again";
    drag({10, 10}, {50, 50});
    expectReleased("drag");

    grab->refusalsLeft = 2;
    begin(request(CaptureMode::region));
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(grab->held);
    // Destroys the controller while its overlay is open and the keyboard is held, without a finish
    // first: the destructor has to give up the grabs itself.
    controller.reset();
    expectReleased("controller destroyed");
}

// Records, as each overlay window appears, whether Escape was already taken:
// a person may press it the moment they see the overlay.
class EscapeAtShow : public QObject {
public:
    explicit EscapeAtShow(const test::FakeKeyGrabber& keys) : keys_(keys) {}
    QList<bool> taken;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Installed on the application, the filter sees the events of every object on the GUI
        // thread, so the cast keeps only the panels.
        if (event->type() == QEvent::Show && qobject_cast<SelectionPanel*>(watched) != nullptr) {
            taken.append(keys_.grabbed.contains(kEscape));
        }
        // Only watches: returning false lets the event go on to its receiver, so the panels appear
        // as usual.
        return false;
    }

private:
    const test::FakeKeyGrabber& keys_;
};

TEST_F(SelectionControllerTest, EscapeIsTakenBeforeAnyOverlayWindowAppears) {
    EscapeAtShow watch(*keys);
    qApp->installEventFilter(&watch);
    begin(request(CaptureMode::region));
    // The filter can go right after begin because the panels are shown inside that call. The two
    // entries expected below stand for the two screens.
    qApp->removeEventFilter(&watch);
    EXPECT_EQ(watch.taken, (QList<bool>{true, true}));
}

// The second begin ends the first overlay with an empty report before its own starts. The counts
// guard against leftovers: two panels rather than four, and Escape grabbed once rather than twice.
TEST_F(SelectionControllerTest, BeginWhileRunningReportsNilToTheFirstCompletionOnce) {
    begin(request(CaptureMode::region));
    begin(request(CaptureMode::window));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].selection);
    EXPECT_EQ(controller->panelCount(), 2);
    EXPECT_EQ(controller->state().mode, CaptureMode::window);
    EXPECT_EQ(keys->grabbed.count(kEscape), 1);
    keys->press(kEscape);
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(SelectionControllerTest, ABeginFromTheCancelledOverlaysReceiverKeepsItsOverlay) {
    // The first overlay's receiver starts another overlay as soon as it is
    // cancelled; the begin that cancelled it is then told nil on a later turn.
    SelectionRequest first = request(CaptureMode::region);
    SelectionRequest nested = request(CaptureMode::window);
    SelectionRequest outer = request(CaptureMode::region);
    // The loop goes over pointers so that the ids are set on the requests themselves and not on
    // copies. Distinct ids let the list below tell which request each report answers.
    for (SelectionRequest* r : {&first, &nested, &outer}) {
        r->id = QUuid::createUuid();
    }
    // The request told of, and whether it came with a selection.
    using Told = QPair<QUuid, bool>;
    QList<Told> told;
    QObject::connect(controller.get(), &SelectionController::selectionFinished, controller.get(),
                     [&](const QUuid& id, std::optional<CaptureSelection> s,
                         const std::shared_ptr<FrozenScreenCover>&) {
                         told.append({id, s.has_value()});
                         // Runs inside the begin of outer, while that call is still cancelling
                         // first, so the controller is entered again from its own signal.
                         if (id == first.id) {
                             controller->begin(nested);
                         }
                     });
    controller->begin(first);
    // The order is: outer cancels first, the receiver is told and begins nested, and control then
    // returns to outer. Outer must notice the new overlay and give way to it, and its own empty
    // report waits for the clock, so that its caller does not get an answer before begin returns.
    controller->begin(outer);
    EXPECT_EQ(told, QList<Told>{Told(first.id, false)}) << "the outer not from inside begin";
    EXPECT_EQ(controller->panelCount(), 2) << "one overlay, not two";
    EXPECT_EQ(controller->state().mode, CaptureMode::window);
    clock.runDue();
    EXPECT_EQ(told, (QList<Told>{Told(first.id, false), Told(outer.id, false)}));

    windows = {};
    // Finishing now must answer nested, the request whose overlay is open. The selection may be a
    // default one, because only its presence is recorded.
    controller->finish(CaptureSelection{});
    EXPECT_EQ(told,
              (QList<Told>{Told(first.id, false), Told(outer.id, false), Told(nested.id, true)}));
}

TEST_F(SelectionControllerTest, AKeyboardGrabRefusedAtFirstIsRetriedUntilHeld) {
    grab->refusalsLeft = 3;
    begin(request(CaptureMode::region));
    EXPECT_FALSE(grab->held);
    // The first try is made in begin and refused. Three intervals bring three more: two are
    // refused and the last succeeds, hence 4 attempts. Once the keyboard is held no further retry
    // may be left waiting.
    clock.advance(OverlaySelectionController::kGrabRetryInterval * 3);
    EXPECT_TRUE(grab->held);
    EXPECT_EQ(grab->attempts, 4);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(SelectionControllerTest, FinishWithoutAnOverlayDoesNothing) {
    controller->finish(std::nullopt);
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(grab->held);
}

// --- Cover hand-over --------------------------------------------------------

TEST_F(SelectionControllerTest, AWindowOverTheRealDesktopKeepsTheOpaquePanelsAsCover) {
    preferences->setStyle(BackgroundStyle::gradient);
    preferences->setUseRealBackdropFusion(true);
    windows = {test::windowWith(3, QRectF(100, 100, 400, 300))};
    SelectionRequest r = request(CaptureMode::window);
    r.frozenDisplays.removeLast();  // the right screen has no picture
    begin(r);
    SelectionPanel* leftPanel = controller->panels().at(0);
    // A guarded pointer, because closing may destroy the see-through panel, and the check below
    // must work whether it is gone or only hidden. The left panel lives on in the cover, so a
    // plain pointer does for it.
    QPointer<SelectionPanel> rightPanel = controller->panels().at(1);
    mouse(QEvent::MouseButtonPress, {200, 200});
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_NE(reports[0].cover, nullptr);
    EXPECT_EQ(controller->panelCount(), 0);
    auto* cover = static_cast<OverlayFrozenScreenCover*>(reports[0].cover.get());
    EXPECT_EQ(cover->windows(), QList<SelectionPanel*>{leftPanel});
    // The cover only shows the frozen picture. Without the selection view it draws no decorations
    // and takes no selection input.
    EXPECT_EQ(leftPanel->selectionView(), nullptr) << "the view leaves the cover";
    EXPECT_TRUE(leftPanel->isVisible());
    EXPECT_FALSE(rightPanel && rightPanel->isVisible()) << "the see-through panel closes";
    reports[0].cover->close();
}

// A picked window is read from its own program, which paints it for the
// capture only once asked: the frozen picture stays up over it meanwhile,
// whatever the background. A region keeps it only for the real desktop.
TEST_F(SelectionControllerTest, ACoverStaysForAPickedWindowAndForARegionOverTheRealDesktop) {
    struct Case {
        bool fusion;
        BackgroundStyle style;
        bool forceNoBackground;
        CaptureMode mode;
        QPointF dragStart;  // region mode
        bool cover;
    };
    windows = {test::windowWith(3, QRectF(100, 100, 400, 300))};
    // Inside the window, which spans (100, 100) to (500, 400); the other point lies outside it. In
    // region mode the window under the drag start decides whether the real desktop can matter, so
    // the two starts give different results with the same preferences.
    const QPointF overWindow(150, 150);
    const QPointF overNothing(600, 500);
    for (const Case& c :
         {Case{false, BackgroundStyle::gradient, false, CaptureMode::window, {}, true},
          Case{true, BackgroundStyle::none, false, CaptureMode::window, {}, true},
          Case{true, BackgroundStyle::solid, true, CaptureMode::window, {}, true},
          Case{false, BackgroundStyle::gradient, false, CaptureMode::region, overWindow, false},
          Case{true, BackgroundStyle::none, false, CaptureMode::region, overWindow, false},
          Case{true, BackgroundStyle::solid, false, CaptureMode::region, overNothing, false},
          Case{true, BackgroundStyle::solid, false, CaptureMode::region, overWindow, true}}) {
        SCOPED_TRACE(testing::Message()
                     << "fusion " << c.fusion << ", mode "
                     << (c.mode == CaptureMode::window ? "window" : "region") << ", style "
                     << int(c.style) << ", forced " << c.forceNoBackground);
        preferences->setUseRealBackdropFusion(c.fusion);
        preferences->setStyle(c.style);
        reports.clear();
        SelectionRequest r = request(c.mode);
        r.forceNoBackground = c.forceNoBackground;
        begin(r);
        // Guarded pointers, because panels that do not become a cover may be destroyed when the
        // selection ends.
        QList<QPointer<SelectionPanel>> panels;
        for (SelectionPanel* p : controller->panels()) {
            panels << p;
        }
        if (c.mode == CaptureMode::window) {
            mouse(QEvent::MouseButtonPress, {200, 200});
        } else {
            drag(c.dragStart, c.dragStart + QPointF(100, 100));
        }
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].cover != nullptr, c.cover);
        if (reports[0].cover) {
            // A cover outlives the overlay and is closed by whoever received it. It is closed here
            // so that its windows are not still up when the next case begins.
            reports[0].cover->close();
        } else {
            for (const auto& p : panels) {
                EXPECT_FALSE(p && p->isVisible()) << "closed before the completion";
            }
        }
    }
}

}  // namespace
}  // namespace klipta
