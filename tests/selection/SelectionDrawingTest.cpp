/*
 * Checks the selection overlay in three stages, from plain arithmetic to live widgets. The
 * geometry and text helpers are compared with values worked out by hand. Then an OverlayState goes
 * through composeFrame into a SelectionFrame, which paintFrame draws into images that are compared
 * pixel by pixel, and changedSince must cover the differences. Last, real views are driven through
 * the fixture's mouse, key and server helpers while an event filter records what gets painted. In
 * those widget tests the first frame is painted before the filter is installed, so the record
 * holds later paints alone.
 */
#include <algorithm>
#include <atomic>

#include <QBackingStore>
#include <QFocusEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "SelectionTestSupport.h"
#include "selection/BandedFill.h"
#include "selection/FrozenPicture.h"
#include "selection/SelectionDrawing.h"
#include "selection/SelectionFrame.h"
#include "selection/SelectionHUD.h"

namespace klipta {
namespace {

namespace draw = selectiondrawing;
namespace hud = selectionhud;

// Ten logical pixels per character, lines 15 high: widths a test can count.
QSizeF tenPerCharacter(const QString& text, hud::TextStyle) {
    return {10.0 * text.size(), 15};
}

// The negative half tells the rounding rules apart: -2.5 has to become -3, where floor(x + 0.5)
// would give -2. The value 199.4 shows that sizes are rounded to the nearest, not up.
TEST(SelectionDrawingTest, TextsRoundHalvesAwayFromZero) {
    EXPECT_EQ(draw::sizeText({300.5, 199.4}), QStringLiteral("301 × 199"));
    EXPECT_EQ(draw::coordinateText({-2.5, 10.5}), QStringLiteral("-3, 11"));
}

// Each edge is rounded to the device grid by itself, so the width follows from the edges instead
// of being rounded on its own.
TEST(SelectionDrawingTest, TheSelectionSnapsToDevicePixels) {
    struct Case {
        QRectF rect;
        double scale;
        std::optional<QRectF> snapped;
    };
    const QRectF bounds(0, 0, 100, 100);
    for (const Case& c : {
             // At scale 2 the left edge is 20.6 device pixels, rounded to 21 and so 10.5 points;
             // the right edge is 41.2, rounded to 41 and so 20.5. At scale 1 the same edges become
             // 10 and 21, hence 11 wide. The 90 + 30 case is cut at the bounds, the 0.1 wide one
             // ends up one device pixel wide, and a rectangle wholly outside gives no value.
             Case{{10.3, 10.3, 10.3, 10.3}, 2, QRectF(10.5, 10.5, 10, 10)},
             Case{{10.3, 10.3, 10.3, 10.3}, 1, QRectF(10, 10, 11, 11)},
             Case{{90, 90, 30, 30}, 1, QRectF(90, 90, 10, 10)},
             Case{{10.2, 10, 0.1, 5}, 2, QRectF(10, 10, 0.5, 5)},
             Case{{150, 10, 10, 10}, 1, std::nullopt},
         }) {
        EXPECT_EQ(draw::snappedSelection(c.rect, bounds, c.scale), c.snapped)
            << ::testing::PrintToString(c.rect);
    }
}

TEST(SelectionDrawingTest, ViewfinderArmsAreAFifthOfTheShortSideWithinLimits) {
    // The factor is 0.22 of the short side: 40 gives 8.8. A side of 20 would give 4.4 and is
    // raised to 6; 300 would give 66 and is held at 14.
    EXPECT_NEAR(draw::viewfinderArmLength({0, 0, 40, 40}), 8.8, 1e-9);
    EXPECT_EQ(draw::viewfinderArmLength({0, 0, 20, 20}), 6);
    EXPECT_EQ(draw::viewfinderArmLength({0, 0, 400, 300}), 14);
}

TEST(SelectionDrawingTest, CrosshairRunsThroughPixelCentres) {
    // The point goes to the nearest device pixel line and then half a device pixel further. At
    // scale 1, 20.7 becomes 21 and then 21.5; at scale 2 it is 41.4, so 41, then 41.5, which is
    // 20.75 points.
    EXPECT_EQ(draw::crosshairPosition({10.2, 20.7}, 1), QPointF(10.5, 21.5));
    EXPECT_EQ(draw::crosshairPosition({10.2, 20.7}, 2), QPointF(10.25, 20.75));
}

TEST(SelectionDrawingTest, TheBadgeFlipsAtTheRightAndBottomEdges) {
    const QRectF bounds(0, 0, 800, 600);
    const QSizeF text(60, 14);
    // The badge is the text plus 16 across and 8 down, set 16 from the pointer. At x = 760 it
    // would end at 852, past 800, so it goes to the other side: 760 - 16 - 76 = 668. At y = 580 it
    // would end at 618, past 600: 580 - 16 - 22 = 542. The two axes flip independently.
    EXPECT_EQ(draw::badgeRect({100, 100}, text, bounds), QRectF(116, 116, 76, 22));
    EXPECT_EQ(draw::badgeRect({760, 100}, text, bounds), QRectF(668, 116, 76, 22));
    EXPECT_EQ(draw::badgeRect({100, 580}, text, bounds), QRectF(116, 542, 76, 22));
}

TEST(SelectionDrawingTest, ANudgedFrameLandsOnWholePointsInsideItsScreen) {
    struct Case {
        QRectF frame;
        QPointF by;
        QRectF moved;
    };
    const QRectF screen(0, 0, 1280, 800);
    // In order: 100.4 + 1 is rounded to 101; -5 stops at 0; 1000 is pulled back to 1280 - 300 =
    // 980 although the nudge was only vertical, and 660 to 800 - 200 = 600; a frame wider than the
    // screen is cut to the screen's 1280.
    for (const Case& c : {
             Case{{100.4, 50, 300, 200}, {1, 0}, {101, 50, 300, 200}},
             Case{{5, 50, 300, 200}, {-10, 0}, {0, 50, 300, 200}},
             Case{{1000, 650, 300, 200}, {0, 10}, {980, 600, 300, 200}},
             Case{{-100, 50, 1500, 200}, {1, 0}, {0, 50, 1280, 200}},
         }) {
        EXPECT_EQ(draw::nudgedFrame(c.frame, c.by.x(), c.by.y(), screen), c.moved)
            << ::testing::PrintToString(c.frame);
    }
}

// --- Frames -----------------------------------------------------------------

TEST(SelectionFrameTest, TheDimmingFollowsWhereTheSelectionIs) {
    const QRectF leftScreen(0, 0, 1280, 800);
    // This screen starts where the left one ends, so a rectangle in shared coordinates has to be
    // moved by -1280 before it can be painted here.
    const QRectF rightScreen(1280, 0, 1024, 768);
    OverlayState state;
    state.mode = CaptureMode::region;
    EXPECT_EQ(composeFrame(state, leftScreen, 1, false, tenPerCharacter).level, DimLevel::idle);

    // One state is composed once per screen. The selection lies wholly on the left one, so only
    // that screen gets a clear rectangle; the right one still dims a little more than when idle,
    // because something is selected elsewhere.
    state.selectedRect = QRectF(100, 100, 200, 100);
    const SelectionFrame onLeft = composeFrame(state, leftScreen, 1, true, tenPerCharacter);
    const SelectionFrame onRight = composeFrame(state, rightScreen, 2, false, tenPerCharacter);
    EXPECT_EQ(onLeft.level, DimLevel::around);
    EXPECT_EQ(onLeft.clearRect, QRectF(100, 100, 200, 100));
    EXPECT_EQ(onRight.level, DimLevel::elsewhere);
    EXPECT_FALSE(onRight.clearRect);
    EXPECT_DOUBLE_EQ(dimAlpha(DimLevel::idle), 0.2);
    EXPECT_DOUBLE_EQ(dimAlpha(DimLevel::elsewhere), 0.24);
    EXPECT_DOUBLE_EQ(dimAlpha(DimLevel::around), 0.32);

    // On the right screen, in its own coordinates.
    state.selectedRect = QRectF(1300, 10, 20, 20);
    // 1300 - 1280 = 20, while y stays at 10 because both screens start at the same height.
    EXPECT_EQ(composeFrame(state, rightScreen, 2, false, tenPerCharacter).clearRect,
              QRectF(20, 10, 20, 20));
}

TEST(SelectionFrameTest, PointerAidsAndHUDByState) {
    const QRectF screen(0, 0, 1280, 800);
    OverlayState state;
    state.mode = CaptureMode::region;
    state.cursorPoint = QPointF(500, 400);

    // With no selection yet, the badge carries the pointer's coordinates; once there is a
    // selection it carries the size instead.
    SelectionFrame frame = composeFrame(state, screen, 1, true, tenPerCharacter);
    ASSERT_TRUE(frame.crosshair);
    ASSERT_TRUE(frame.badge);
    EXPECT_EQ(frame.badge->text, QStringLiteral("500, 400"));
    ASSERT_TRUE(frame.hud);
    EXPECT_EQ(frame.hud->content.title, QStringLiteral("区域"));
    EXPECT_FALSE(composeFrame(state, screen, 1, false, tenPerCharacter).hud)
        << "one HUD, on the screen with the pointer";

    // A drag takes the crosshair away, and both the badge and the HUD's primary text switch to the
    // size.
    state.isDragging = true;
    state.selectedRect = QRectF(400, 300, 100, 100);
    frame = composeFrame(state, screen, 1, true, tenPerCharacter);
    EXPECT_FALSE(frame.crosshair);
    EXPECT_EQ(frame.badge->text, QStringLiteral("100 × 100"));
    EXPECT_EQ(frame.hud->content.primary, QStringLiteral("100 × 100"));

    // The selection is kept from the drag, so this step shows that the fixed frame mode alone
    // brings the viewfinder and still hides the crosshair.
    state.isDragging = false;
    state.isFixedFrameMode = true;
    frame = composeFrame(state, screen, 1, true, tenPerCharacter);
    EXPECT_TRUE(frame.viewfinder);
    EXPECT_FALSE(frame.crosshair);
    EXPECT_EQ(frame.badge->text, QStringLiteral("100 × 100"));

    // Starting from a fresh state keeps the selection and the fixed frame flag of the steps above
    // from deciding the result here.
    state = OverlayState{};
    state.mode = CaptureMode::window;
    state.cursorPoint = QPointF(500, 400);
    frame = composeFrame(state, screen, 1, true, tenPerCharacter);
    EXPECT_FALSE(frame.crosshair);
    EXPECT_FALSE(frame.badge) << "window mode has no pointer aids";

    state.mode = CaptureMode::region;
    state.isSmartSelection = true;
    EXPECT_FALSE(composeFrame(state, screen, 1, true, tenPerCharacter).badge)
        << "smart mode without a candidate";
    // Smart selection needs a rectangle for the badge's size, and the candidate's corners travel
    // with it into the frame so that its outline can be rounded alike.
    state.selectedRect = QRectF(400, 300, 100, 50);
    state.smartCandidateCorners = smartselection::Corners{8, 8, 8, 8};
    frame = composeFrame(state, screen, 1, true, tenPerCharacter);
    EXPECT_EQ(frame.badge->text, QStringLiteral("100 × 50"));
    EXPECT_EQ(frame.corners, (smartselection::Corners{8, 8, 8, 8}));
    EXPECT_FALSE(frame.crosshair);
}

// A picture with something different in every pixel.
FrozenPicture texturedPicture(QSize size, double scale) {
    // The image is made in device pixels: 800 × 600 points at scale 2 are 1600 × 1200 pixels.
    QImage image((QSizeF(size) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Neighbouring pixels differ in red across and in green down, so a picture painted one
            // pixel off shows up in a comparison. The pattern repeats every 256 pixels, hence a
            // shift of exactly that much would not.
            image.setPixel(x, y, qRgb((x * 7) % 256, (y * 5) % 256, ((x ^ y) * 3) % 256));
        }
    }
    return FrozenPicture(image, scale);
}

// Paints one frame whole, in device pixels. A new QImage holds arbitrary bytes, so comparing two
// results relies on paintFrame covering the entire region it is given.
QImage render(const SelectionFrame& frame, const FrozenPicture& picture, QSize size, double scale) {
    QImage image((QSizeF(size) * scale).toSize(), QImage::Format_RGB32);
    // The ratio has to be set before the painter is opened: it makes the painter take logical
    // coordinates, the units that the frame and the region are in.
    image.setDevicePixelRatio(scale);
    QPainter painter(&image);
    paintFrame(painter, frame, &picture, QRegion(QRect(QPoint(0, 0), size)), size, scale);
    return image;
}

// Both frames of a pair are painted in full, and each pixel that differs must lie in the region
// changedSince reports. Too small a region would leave stale pixels on screen; the area limit
// guards against the opposite, a region that is right merely because it is huge.
TEST(SelectionFrameTest, TheRepaintedRegionHoldsEveryChangedPixel) {
    const QSize size(800, 600);
    const QRectF screen(QPointF(0, 0), size);
    struct Case {
        const char* what;
        OverlayState before;
        OverlayState after;
        // Few pixels change, so few may be repainted.
        bool small = true;
    };
    OverlayState drag;
    drag.mode = CaptureMode::region;
    drag.isDragging = true;
    drag.selectedRect = QRectF(100, 100, 500, 300);
    drag.cursorPoint = QPointF(600, 400);
    OverlayState grown = drag;
    grown.selectedRect = QRectF(100, 100, 503, 302);
    grown.cursorPoint = QPointF(603, 402);
    OverlayState shrunk = drag;
    shrunk.selectedRect = QRectF(100, 100, 40, 30);
    shrunk.cursorPoint = QPointF(140, 130);
    // At scale 2 the edge at 100.5 falls on a device pixel, at scale 1 between two, so the two
    // passes take different paths through the snapping.
    OverlayState halfPoint = drag;
    halfPoint.selectedRect = QRectF(100.5, 100, 500, 300.5);
    OverlayState frameBefore;
    frameBefore.mode = CaptureMode::region;
    frameBefore.isFixedFrameMode = true;
    frameBefore.selectedRect = QRectF(200, 150, 300, 200);
    frameBefore.cursorPoint = QPointF(350, 250);
    OverlayState frameAfter = frameBefore;
    frameAfter.selectedRect = QRectF(201, 150, 300, 200);
    OverlayState square;
    square.mode = CaptureMode::region;
    square.isSmartSelection = true;
    square.selectedRect = QRectF(150, 120, 400, 250);
    square.smartCandidateCorners = smartselection::Corners{};
    square.cursorPoint = QPointF(300, 200);
    // The rectangle stays as it is and only the corner radii change, each to its own value, so
    // comparing the rectangles alone would find nothing to repaint.
    OverlayState rounded = square;
    rounded.smartCandidateCorners = smartselection::Corners{12, 12, 30, 0};
    OverlayState hover;
    hover.mode = CaptureMode::region;
    hover.cursorPoint = QPointF(300, 300);
    OverlayState moved = hover;
    moved.cursorPoint = QPointF(305, 290);

    for (double scale : {1.0, 2.0}) {
        FrozenPicture picture = texturedPicture(size, scale);
        for (const Case& c :
             {Case{"drag grows", drag, grown}, Case{"drag shrinks", drag, shrunk, false},
              Case{"half points", drag, halfPoint},
              Case{"fixed frame nudged", frameBefore, frameAfter},
              Case{"corners round", square, rounded}, Case{"pointer moves", hover, moved}}) {
            // Real font metrics are used here because the texts are actually painted, and the
            // region has to cover their true extent.
            const SelectionFrame a =
                composeFrame(c.before, screen, scale, true, hud::fontMeasure());
            const SelectionFrame b = composeFrame(c.after, screen, scale, true, hud::fontMeasure());
            // A different dimming level would change pixels all over the screen, and the limits
            // below would then mean nothing.
            ASSERT_EQ(a.level, b.level) << c.what;
            // Asked of the later frame, with the earlier one as the argument.
            const QRegion repainted = b.changedSince(a, size);
            const QImage before = render(a, picture, size, scale);
            const QImage after = render(b, picture, size, scale);
            int changed = 0;
            int missed = 0;
            for (int y = 0; y < after.height(); ++y) {
                for (int x = 0; x < after.width(); ++x) {
                    if (before.pixel(x, y) != after.pixel(x, y)) {
                        ++changed;
                        missed +=
                            repainted.contains(QPoint(int(x / scale), int(y / scale))) ? 0 : 1;
                    }
                }
            }
            // Without this, a pair of frames that paint alike would pass with nothing tested.
            EXPECT_GT(changed, 0) << c.what;
            EXPECT_EQ(missed, 0) << c.what << " at scale " << scale;
            // The rectangles of a QRegion do not overlap, so their areas add up to the area of the
            // region.
            qint64 area = 0;
            for (const QRect& r : repainted) {
                area += qint64(r.width()) * r.height();
            }
            // The limit is 800 × 600 / 4 = 120000. The shrinking drag is exempt because most of
            // its 500 × 300 = 150000 pixels really turn from clear to dimmed.
            if (c.small) {
                EXPECT_LT(area, size.width() * size.height() / 4) << c.what;
            }
        }
    }
}

// The overlay's strips (a crosshair guide, a selection's edge: a few pixels
// wide, a screen high) are painted on the GUI thread alone: the toolkit's
// thread pool, which its raster engine hands tall fills to, is kept busy
// meanwhile, and a paint that waits for it would keep it busy until the
// blocker gives up.
TEST(SelectionFrameTest, StripsArePaintedWithoutTheToolkitsThreadPool) {
    const QSize size(900, 1400);
    const QRectF screen(QPointF(0, 0), size);
    OverlayState hover;
    hover.mode = CaptureMode::region;
    hover.cursorPoint = QPointF(300, 700);
    OverlayState drag;
    drag.mode = CaptureMode::region;
    drag.isDragging = true;
    drag.selectedRect = QRectF(100, 250, 500, 1100);
    drag.cursorPoint = QPointF(600, 1350);

    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // With a single thread, one blocked job occupies the entire pool. The old count is put back at
    // the end, since the pool is shared by the whole process.
    pool->setMaxThreadCount(1);
    for (double scale : {1.0, 2.0}) {
        const FrozenPicture picture = texturedPicture(size, scale);
        for (const OverlayState& state : {hover, drag}) {
            const SelectionFrame frame =
                composeFrame(state, screen, scale, true, hud::fontMeasure());
            QSemaphore running;
            QSemaphore gate;
            std::atomic<bool> released = false;
            // The job reports that it runs, then holds the thread until the gate opens or three
            // seconds pass. The flag becomes true only if the gate opened in time, so a paint that
            // waits for the pool turns into a failed check and not into a hang.
            pool->start([&] {
                running.release();
                released = gate.tryAcquire(1, 3000);
            });
            // Painting may start only once the job holds the thread; otherwise the strips could be
            // finished while the pool was still free.
            running.acquire();
            for (const QRect& rect : frame.decorations(size)) {
                if (std::min(rect.width(), rect.height()) > 8) {
                    continue;  // the HUD, the badge
                }
                // Each strip gets a patch of its own size, and the translation below brings the
                // strip's top left corner to the patch's origin, while the frame is still painted
                // in screen coordinates.
                QImage patch((QSizeF(rect.size()) * scale).toSize(), QImage::Format_RGB32);
                patch.setDevicePixelRatio(scale);
                QPainter painter(&patch);
                painter.translate(-QPointF(rect.topLeft()));
                paintFrame(painter, frame, &picture, QRegion(rect), size, scale);
            }
            gate.release();
            // The job refers to the semaphores and the flag on this stack frame, so it has to end
            // before they go out of scope and before the flag is read.
            pool->waitForDone();
            EXPECT_TRUE(released) << "scale " << scale << (state.isDragging ? ", drag" : ", hover");
        }
    }
    pool->setMaxThreadCount(threads);
}

// Splitting a fill must not show. The same rectangle is filled once in one call and once in bands
// on equal backgrounds, and the results have to match exactly; the bands themselves are then
// checked to join without gap or overlap.
TEST(BandedFillTest, BandsPaintWhatOneFillPaints) {
    const FrozenPicture picture = texturedPicture(QSize(1100, 700), 1);
    struct Case {
        QRectF rect;
        bool banded;
    };
    const Case cases[] = {
        {QRectF(10, 0, 5, 700), true},           // a guide a screen high
        {QRectF(20.5, 3.25, 1.5, 600.6), true},  // edges between pixels
        {QRectF(0, 10, 1100, 650), false},       // wide enough for the pool
        {QRectF(30, 5, 4, 12), false},           // short
    };
    QColor shade(Qt::black);
    // A translucent colour makes the seams visible: a row covered by two bands would keep 0.68 ×
    // 0.68, about 0.46, of the background instead of 0.68.
    shade.setAlphaF(0.32f);
    for (const Case& c : cases) {
        for (double scale : {1.0, 1.25, 2.0}) {
            for (bool smooth : {false, true}) {
                SCOPED_TRACE(QStringLiteral("%1,%2 %3x%4 at %5%6")
                                 .arg(c.rect.x())
                                 .arg(c.rect.y())
                                 .arg(c.rect.width())
                                 .arg(c.rect.height())
                                 .arg(scale)
                                 .arg(smooth ? ", antialiased" : "")
                                 .toStdString());
                const QImage base =
                    picture.image().scaled((QSizeF(picture.image().size()) * scale).toSize());
                QImage one = base.convertToFormat(QImage::Format_RGB32);
                // A deep copy, so both fills start from the same pixels and neither writes into
                // the other's image.
                QImage banded = one.copy();
                for (QImage* image : {&one, &banded}) {
                    image->setDevicePixelRatio(scale);
                    QPainter painter(image);
                    painter.setRenderHint(QPainter::Antialiasing, smooth);
                    if (image == &one) {
                        painter.fillRect(c.rect, shade);
                    } else {
                        bandedfill::fill(painter, c.rect, shade);
                    }
                }
                EXPECT_EQ(one, banded);
                // The bands are computed in device pixels, whereas fill takes the logical
                // rectangle and has the painter's scale to go by.
                const QRectF device(c.rect.topLeft() * scale, c.rect.size() * scale);
                const std::vector<QRectF> bands = bandedfill::bands(device);
                EXPECT_EQ(bands.size() > 1, c.banded);
                // Walks down the bands: each one must start exactly where the previous one ended,
                // keep the full width, and the last must reach the bottom. The limit on rows
                // applies only where a split is expected; the wide case stays one band, 650 rows
                // high at scale 1.
                double top = device.top();
                for (const QRectF& band : bands) {
                    EXPECT_EQ(band.top(), top);
                    if (c.banded) {
                        EXPECT_LE(band.height(), bandedfill::kRows);
                    }
                    EXPECT_EQ(band.left(), device.left());
                    EXPECT_EQ(band.width(), device.width());
                    top = band.bottom();
                }
                // The bottom is reached through a chain of additions, so it is compared with a
                // tolerance, unlike the shared edges above.
                EXPECT_DOUBLE_EQ(top, device.bottom());
            }
        }
    }
}

// --- HUD --------------------------------------------------------------------

TEST(SelectionHUDTest, ContentByState) {
    using Mode = hud::Inputs::Mode;
    hud::Inputs in;
    in.mode = Mode::window;
    in.overWindow = true;
    in.windowOwnerName = QStringLiteral("Firefox");
    in.windowFrame = QRectF(0, 0, 800, 600.4);
    hud::Content c = hud::content(in);
    EXPECT_EQ(c.title, QStringLiteral("窗口"));
    EXPECT_EQ(c.primary, QStringLiteral("Firefox"));
    EXPECT_EQ(c.secondary, QStringLiteral("800 × 600"));
    EXPECT_EQ(c.hints, (QList<hud::Hint>{{"Tab", "区域"}, {"Esc", "取消"}}));
    in.windowOwnerName.clear();
    EXPECT_FALSE(hud::content(in).primary) << "an empty name is left out";
    // The window's frame is still set, yet the prompt takes the place of the size: without a
    // window under the pointer the frame is ignored.
    in.overWindow = false;
    EXPECT_EQ(hud::content(in).secondary, QStringLiteral("点击窗口"));

    in = {};
    in.mode = Mode::region;
    // The label comes with spaces around the sign, and the hint for F shows it without them.
    in.lastRegionSizeLabel = QStringLiteral("300 × 200");
    c = hud::content(in);
    EXPECT_EQ(c.secondary, QStringLiteral("拖拽选区"));
    EXPECT_EQ(c.hints, (QList<hud::Hint>{{"F", "复用 300×200"}, {"Tab", "窗口"}, {"Esc", "取消"}}));
    // During a drag the hint for reusing the last size goes away although its label is still set,
    // and the size moves into the primary text.
    in.draggingSelection = true;
    in.selection = QRectF(0, 0, 40, 30);
    c = hud::content(in);
    EXPECT_EQ(c.primary, QStringLiteral("40 × 30"));
    EXPECT_EQ(c.hints, (QList<hud::Hint>{{"Tab", "窗口"}, {"Esc", "取消"}}));

    // Without mode switching the title changes to the scrolling one and the Tab hint is dropped,
    // which leaves Esc alone while the drag lasts.
    in.allowModeSwitch = false;
    c = hud::content(in);
    EXPECT_EQ(c.title, QStringLiteral("滚动区域"));
    EXPECT_EQ(c.hints, (QList<hud::Hint>{{"Esc", "取消"}}));
    in.draggingSelection = false;
    EXPECT_EQ(hud::content(in).secondary, QStringLiteral("拖拽滚动区域"));

    in = {};
    in.mode = Mode::fixedFrame;
    in.selection = QRectF(0, 0, 300, 200);
    c = hud::content(in);
    EXPECT_EQ(c.title, QStringLiteral("固定相框"));
    EXPECT_EQ(c.primary, QStringLiteral("300 × 200"));
    EXPECT_EQ(c.hints.size(), 4);

    struct Smart {
        bool detecting;
        bool analyzing;
        bool candidate;
        const char* secondary;
    };
    // The rows fix the precedence: detecting wins even over a candidate; analysing counts as
    // recognition until there is a candidate and as refinement afterwards; with neither, the text
    // depends only on the candidate.
    for (const Smart& s :
         {Smart{true, true, true, "正在识别组件…"}, Smart{false, true, false, "正在识别组件…"},
          Smart{false, true, true, "单击截取 · 细化中…"},
          Smart{false, false, false, "移动到窗口或组件上"},
          Smart{false, false, true, "单击截取"}}) {
        in = {};
        in.mode = Mode::smart;
        in.detecting = s.detecting;
        in.analyzing = s.analyzing;
        if (s.candidate) {
            in.selection = QRectF(0, 0, 120, 40);
        }
        c = hud::content(in);
        EXPECT_EQ(c.title, QStringLiteral("智能选区"));
        EXPECT_EQ(c.secondary, QString::fromUtf8(s.secondary));
        EXPECT_EQ(c.primary.has_value(), s.candidate);
    }
}

TEST(SelectionHUDTest, TheCapsuleIsCentredBelowTheTopAndDropsHintsThatDoNotFit) {
    hud::Content c;
    c.title = QStringLiteral("区域");          // 20 wide: pill 38
    c.secondary = QStringLiteral("拖拽选区");  // 40
    c.hints = {{"F", "复用 1280×720"}, {"Tab", "窗口"}, {"Esc", "取消"}};
    // Content: 7 + 38 + (40 + 10) = 95. Hints: F = 21 + 4.5 + 110 = 135.5;
    // Tab = 41 + 4.5 + 20 + 10 = 75.5; Esc = 75.5.
    hud::Layout wide = hud::layout(c, 1280, tenPerCharacter);
    EXPECT_EQ(wide.hints.size(), 3);
    // The sum is 416.5: the capsule is 417 wide and starts at 431.75, rounded to 432. The term 21
    // belongs to the hints as a group; a capsule without hints, as in the next test, does not have
    // it.
    const double width = 95 + 135.5 + 75.5 + 75.5 + 21 + 14;
    EXPECT_EQ(wide.capsule, QRectF(std::round((1280 - width) / 2), 44, std::round(width), 38));
    EXPECT_EQ(wide.pill, QRectF(wide.capsule.x() + 7, 51, 38, 24));

    // 200 wide: 260 available all the same. F does not fit
    // (95 + 21 + 135.5 + 14 > 260) and is skipped; Tab still fits after it
    // (counted as a later hint), Esc no more.
    hud::Layout narrow = hud::layout(c, 200, tenPerCharacter);
    ASSERT_EQ(narrow.hints.size(), 1);
    EXPECT_EQ(narrow.hints[0].hint.key, QStringLiteral("Tab"));
    // 95 + 75.5 + 21 + 14 = 205.5, rounded to 206. Adding Esc would make 281, over the 260
    // available.
    EXPECT_EQ(narrow.capsule.width(), std::round(95 + 75.5 + 21 + 14));
}

TEST(SelectionHUDTest, TheBackgroundLineAndALongPrimaryText) {
    hud::Content c;
    c.title = QStringLiteral("窗口");
    c.primary = QString(30, QLatin1Char('x'));  // 300, shown at most 140 wide
    c.secondary = QStringLiteral("800 × 600");  // 90
    c.background = hud::Content::Background{QColor(Qt::red), QStringLiteral("晚霞")};  // 20
    const hud::Layout l = hud::layout(c, 1920, tenPerCharacter);
    // The sum is 348, with the primary text counted as 140 and not 300. Without the dot its 12 go
    // too, leaving 336.
    EXPECT_EQ(l.capsule.width(), std::round(7 + 38 + (140 + 90 + 7 + 10) + (20 + 12 + 10) + 14));
    c.background->dot.reset();
    EXPECT_EQ(hud::layout(c, 1920, tenPerCharacter).capsule.width(),
              std::round(7 + 38 + (140 + 90 + 7 + 10) + (20 + 10) + 14));
}

// --- Pictures ---------------------------------------------------------------

TEST(FrozenPictureTest, BorrowsTheSnapshotsPixels) {
    QImage snapshot(4, 2, QImage::Format_ARGB32_Premultiplied);
    snapshot.fill(QColor(200, 100, 50));
    FrozenPicture picture(snapshot, 2);
    // constBits() never detaches, whereas bits() on a shared image could copy the pixels first and
    // spoil the comparison.
    EXPECT_EQ(picture.image().constBits(), snapshot.constBits()) << "no copy of the screen";
    // The snapshot's format has an alpha channel and the picture's has none, although the bytes
    // are the same ones: they are merely read as opaque.
    EXPECT_FALSE(picture.image().hasAlphaChannel());
    EXPECT_EQ(picture.image().devicePixelRatio(), 2);
    EXPECT_EQ(picture.image().pixelColor(3, 1), QColor(200, 100, 50));
    picture.release();
    EXPECT_TRUE(picture.isNull());
}

// --- Painting ---------------------------------------------------------------

class SelectionPaintTest : public test::OverlayFixture {};

TEST_F(SelectionPaintTest, TheSelectionIsClearAndTheRestDimmed) {
    begin(request(CaptureMode::region));
    mouse(QEvent::MouseButtonPress, {100, 100});
    // The button is still down when the views are grabbed, so these are pictures of a drag from
    // (100, 100) to (300, 200).
    mouse(QEvent::MouseMove, {300, 200}, Qt::LeftButton, pressedView);
    const QImage left = viewOn(0)->grab().toImage();
    const QImage right = viewOn(1)->grab().toImage();
    EXPECT_EQ(left.pixelColor(200, 150), QColor(Qt::red)) << "inside the selection";
    EXPECT_NEAR(left.pixelColor(600, 600).red(), 255 * 0.68, 1) << "0.32 around it";
    // The right screen is 1024 × 768 at scale 2 and a grab is in device pixels, so pixel (1000,
    // 1000) below is the point (500, 500).
    EXPECT_EQ(right.size(), QSize(2048, 1536));
    EXPECT_NEAR(right.pixelColor(1000, 1000).blue(), 255 * 0.76, 1) << "0.24 elsewhere";

    // Over the whole screen before anything is selected: 0.2.
    mouse(QEvent::MouseMove, {300, 200}, Qt::LeftButton, pressedView);
    mouse(QEvent::MouseButtonRelease, {300, 200}, Qt::LeftButton, pressedView);
    // A second overlay starts without a selection, which is what brings the idle dimming back.
    begin(request(CaptureMode::region));
    EXPECT_NEAR(viewOn(0)->grab().toImage().pixelColor(600, 600).red(), 255 * 0.8, 1);
    // The outline: white just outside the selection, black beyond.
    EXPECT_GT(left.pixelColor(99, 150).lightness(), 230);
    // This still reads the grab from the first drag. The selection starts at x = 100, so 99 is the
    // white line and 98 the black one.
    EXPECT_LT(left.pixelColor(98, 150).lightness(), 100);
}

// What a widget was asked to paint, region by region.
struct PaintedRegions : QObject {
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent*>(event)->region();
            ++paints;
        }
        // False passes the event on, so the widget paints as it would without the filter; true
        // would swallow the paint.
        return false;
    }
    QRegion painted;
    // Counted apart from the region, since the union cannot tell one paint from several over the
    // same place.
    int paints = 0;
};

// The overlay takes the keyboard right after its first frame, which moves the
// toolkit's focus to a view; a change of focus alters nothing on screen, and a
// repaint of the whole screen then would wait for the display server to take
// that first frame.
TEST_F(SelectionPaintTest, AFocusChangeRepaintsNothing) {
    begin(request(CaptureMode::region));
    SelectionView* view = viewOn(0);
    // repaint() paints at once, so the first frame is done before the recorder is installed and
    // does not count.
    view->repaint();  // the first frame
    PaintedRegions recorder;
    view->installEventFilter(&recorder);
    for (QEvent::Type type : {QEvent::FocusIn, QEvent::FocusOut}) {
        QFocusEvent focus(type, Qt::ActiveWindowFocusReason);
        QCoreApplication::sendEvent(view, &focus);
    }
    const QRect spot(10, 10, 2, 2);
    // Anything a focus event had marked for repainting would be painted along with this spot and
    // enlarge the record. The spot also proves that the recorder sees paints at all.
    view->repaint(spot);
    EXPECT_EQ(recorder.painted, QRegion(spot));
}

// The toolkit posts a repaint of the whole widget to each widget it shows,
// which arrives after the first frame has painted the whole screen: a second
// full frame, whose paint would first wait for the display server to take the
// first one.
TEST_F(SelectionPaintTest, TheFirstFrameIsNotPaintedAgainForTheShow) {
    begin(request(CaptureMode::region));
    SelectionPanel* panel = controller->panels().at(0);
    SelectionView* view = panel->selectionView();
    panel->repaint();  // the first frame, the panel and its view whole
    PaintedRegions onPanel;
    PaintedRegions onView;
    panel->installEventFilter(&onPanel);
    view->installEventFilter(&onView);
    // Delivers what showing the widgets has queued; a full repaint waiting there would reach one
    // of the two filters now.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const QRect spot(10, 10, 2, 2);
    view->repaint(spot);
    EXPECT_EQ(onView.painted, QRegion(spot));
    EXPECT_TRUE(onPanel.painted.isEmpty()) << onPanel.painted.boundingRect().width();
}

// What the window's buffer holds: what the display server is given.
QImage buffered(QWidget* window) {
    QPaintDevice* device = window->backingStore()->paintDevice();
    // The cast below is valid only for a buffer that is a QImage. For other kinds a null image is
    // returned, which the caller has to check.
    if (device == nullptr || device->devType() != QInternal::Image) {
        return {};
    }
    return static_cast<QImage*>(device)->convertToFormat(QImage::Format_RGB32);
}

// The flush of a whole frame hands the display server a screen's worth of
// pixels, and the toolkit's next paint of that window would wait until the
// server has taken them all. What changes meanwhile waits instead, and is
// painted in one go once the server has the frame, ending on the last state.
TEST_F(SelectionPaintTest, RepaintsAfterAWholeFrameWaitForTheServerAndComeAsOne) {
    server->holding = true;
    begin(request(CaptureMode::region));
    SelectionView* view = viewOn(0);
    view->repaint();  // the first frame, whole
    // The paint itself is synchronous, but the server is asked only from the event loop, after the
    // flush.
    EXPECT_EQ(server->askedBy(view), 0U) << "the frame has not gone out yet";
    QCoreApplication::processEvents();
    ASSERT_EQ(server->askedBy(view), 1U) << "asked once the frame has gone out";
    // A copy of the state on screen; the view's own frame moves on with the pointer even while
    // painting is held back.
    const SelectionFrame first = view->frame();
    PaintedRegions recorder;
    view->installEventFilter(&recorder);

    // Events are processed after each move, so a repaint that was not held back would have its
    // chance to show in the count.
    for (const QPointF point : {QPointF(300, 300), QPointF(640, 420), QPointF(700, 500)}) {
        mouse(QEvent::MouseMove, point);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(recorder.paints, 0) << "held until the server has taken the first frame";
    const QRegion changed = view->frame().changedSince(first, view->size());
    ASSERT_FALSE(changed.isEmpty());

    server->answer();
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.paints, 1);
    // The painted region may be larger than the change, but nothing of the change may be left out.
    EXPECT_TRUE((changed - recorder.painted).isEmpty()) << "the last state is painted";
    const QImage shown = buffered(controller->panels().at(0));
    ASSERT_FALSE(shown.isNull());
    // The buffer was updated in part, the grab is drawn afresh from the current state; equal
    // images mean that no stale pixels were left behind.
    EXPECT_EQ(shown, view->grab().toImage().convertToFormat(QImage::Format_RGB32));

    // A frame painted in part is small to take: what follows goes ahead.
    server->answer();  // for the paint just done, were it whole
    QCoreApplication::processEvents();
    recorder.paints = 0;
    for (const QPointF point : {QPointF(701, 500), QPointF(703, 501)}) {
        mouse(QEvent::MouseMove, point);
        QCoreApplication::processEvents();
    }
    // Two moves, two paints: partial paints are not merged, and they leave no request waiting at
    // the server.
    EXPECT_EQ(recorder.paints, 2);
    EXPECT_EQ(server->askedBy(view), 0U);
}

// An answer that comes after its overlay ended lets nothing of the next
// overlay on the same (pooled) view through before that overlay's own frame
// has been taken.
TEST_F(SelectionPaintTest, AnAnswerForAnEndedOverlayReleasesNothing) {
    server->holding = true;
    begin(request(CaptureMode::region));
    viewOn(0)->repaint();
    QCoreApplication::processEvents();
    // Marks how many requests belong to the first overlay. They stay unanswered through its end,
    // and later ones queue behind them.
    const std::size_t old = server->waiting.size();
    ASSERT_GE(server->askedBy(viewOn(0)), 1U);
    key(OverlayKey::escape);

    begin(request(CaptureMode::region));
    SelectionView* view = viewOn(0);
    view->repaint();  // this overlay's first frame
    QCoreApplication::processEvents();
    ASSERT_GT(server->waiting.size(), old);
    PaintedRegions recorder;
    view->installEventFilter(&recorder);
    // Leaves a change pending, so there is something an answer could wrongly let through.
    mouse(QEvent::MouseMove, {640, 420});
    server->answer(old);  // only the ended overlay's answers come
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.paints, 0);
    // Answers the rest, the new overlay's request among them, and the pending change is then
    // painted once.
    server->answer();
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.paints, 1);
}

}  // namespace
}  // namespace klipta
