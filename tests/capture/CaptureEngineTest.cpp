/*
 * Drives the capture engine against a fake screen whose windows and displays are plain colours, so
 * that one pixel tells what was captured. A typical test arranges the scene, freezes the displays,
 * runs a selection and then checks the strategy, the fallback reason and some pixels. The order
 * matters, because frozen pictures, window content and the front-to-back window list are read at
 * different moments, and several tests change the scene between those reads. Counters and hooks in
 * the fakes show which captures were tried and whether a backdrop was taken down again. The later
 * tests cover smart selections, which are cut to a window outline or to corner radii, and window
 * activation.
 */
#include <cmath>
#include <thread>

#include <QColorSpace>
#include <QPainter>

#include <gtest/gtest.h>

#include "capture/CaptureEngine.h"
#include "capture/CaptureSelection.h"
#include "capture/WindowActivator.h"
#include "capture/WindowOcclusionChecker.h"
#include "platform/FakeScreenService.h"

namespace klipta {
namespace {

// Windows with the first process id count as the application's own, those with the second as
// another application's. Exclusion, occlusion and activation all depend on this difference.
constexpr std::int32_t kOwnPid = 4242;
constexpr std::int32_t kOtherPid = 777;
constexpr std::uint32_t kTarget = 10;

CapturableDisplay display(std::uint32_t id, QRectF frame, double scale = 1, bool main = false) {
    CapturableDisplay d;
    d.displayID = id;
    d.frame = frame;
    d.scale = scale;
    d.isMain = main;
    return d;
}

// By default this gives a normal on-screen window of another application. The own-process flag is
// derived from the process id, so the two cannot contradict each other in a test.
CapturableWindow window(std::uint32_t id, QRectF frame, std::int32_t pid = kOtherPid, int layer = 0,
                        QString owner = QStringLiteral("Other")) {
    CapturableWindow w;
    w.windowID = id;
    w.ownerPID = pid;
    w.ownerName = owner;
    w.frame = frame;
    w.layer = layer;
    w.isOnScreen = true;
    w.isOwnProcess = pid == kOwnPid;
    return w;
}

// An entry carries no depth of its own: its position in the list is its stacking order, front
// first. Without an owner argument the name is absent, which is not the same as an empty name.
WindowListEntry entry(std::uint32_t id, QRectF bounds, std::int32_t pid = kOtherPid, int layer = 0,
                      double alpha = 1, std::optional<QString> owner = {}) {
    WindowListEntry e;
    e.windowID = id;
    e.ownerPID = pid;
    e.ownerName = owner;
    e.layer = layer;
    e.alpha = alpha;
    e.bounds = bounds;
    return e;
}

// Backdrops as windows of this process in the fake scene, so the captures
// see them exactly where the engine placed them.
class FakeBackdrops : public BackdropFactory {
public:
    explicit FakeBackdrops(std::shared_ptr<FakeScreenService> screen) : screen_(screen) {}

    // Keeps a plain pointer to the factory and reaches the screen through it, so the factory must
    // outlive the backdrops it has made.
    class Fake : public Backdrop {
    public:
        Fake(FakeBackdrops* owner, std::uint32_t id) : owner_(owner), id_(id) {}
        std::uint32_t windowId() const override { return id_; }
        BackdropWindow* window() const override { return nullptr; }
        // Takes the window off the screen without counting it as dismissed, so a backdrop that was
        // only withdrawn still shows up as a difference between the two counters.
        void withdraw() override { owner_->screen_->removeWindow(id_); }
        // May be called more than once: the flag lets only the first call count, so `dismissed`
        // can be compared directly with `created`.
        void dismiss() override {
            if (!dismissed_) {
                dismissed_ = true;
                owner_->screen_->removeWindow(id_);
                ++owner_->dismissed;
            }
        }

    private:
        FakeBackdrops* owner_;
        std::uint32_t id_;
        bool dismissed_ = false;
    };

    // Records the requested frame before anything else, then adds a green window of this process
    // and puts it directly below the target. Counting first makes the ids start at 9001, far from
    // those the tests use for their own windows.
    std::unique_ptr<Backdrop> create(const QRectF& frame, const BackgroundOptions&,
                                     std::uint32_t target) override {
        ++created;
        frames.push_back(frame);
        const std::uint32_t id = 9000 + created;
        screen_->addWindow(window(id, frame, kOwnPid), QColor(0, 255, 0));
        screen_->stackBelow(id, target);
        return std::make_unique<Fake>(this, id);
    }

    // A test that ends with equal counters has left no backdrop on screen. `frames` keeps the
    // requests in order, so entry 0 belongs to the first backdrop.
    int created = 0;
    int dismissed = 0;
    std::vector<QRectF> frames;

private:
    std::shared_ptr<FakeScreenService> screen_;
};

// Two 800 × 600 displays stand side by side at scale 1, meeting at x = 800. Their different greys
// tell from a single pixel which display a capture came from.
class CaptureEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        screen_->setOwnProcessID(kOwnPid);
        screen_->addDisplay(display(1, QRectF(0, 0, 800, 600), 1, true), QColor(40, 40, 40));
        screen_->addDisplay(display(2, QRectF(800, 0, 800, 600)), QColor(80, 80, 80));
    }

    // Pictures show the scene as it is at this call, so windows that should be in them must be
    // added before it.
    QList<FrozenDisplaySnapshot> freeze() {
        return engine_.captureFrozenDisplays(screen_->shareableContent());
    }

    // Window content and the on-screen list are read here, at the time of the call, while the
    // frozen pictures come from the caller. Passing an empty list therefore plays the case in
    // which nothing was frozen.
    CaptureResult run(const CaptureSelection& selection, const BackgroundOptions& options,
                      const QList<FrozenDisplaySnapshot>& frozen, Cancellation stop = {}) {
        return engine_.capture(
            {.selection = selection,
             .background = options,
             .preloadedContent = screen_->shareableContent(),
             .frozenDisplays = frozen,
             .initialOnScreenEntries = WindowOcclusionChecker::currentOnScreenEntries(*screen_)},
            {}, stop);
    }

    // Members are initialised in the order of their declaration. The factory and the engine both
    // take `screen_`, so moving it below them would hand them an uninitialised pointer.
    std::shared_ptr<FakeScreenService> screen_ = std::make_shared<FakeScreenService>();
    std::shared_ptr<FakeBackdrops> backdrops_ = std::make_shared<FakeBackdrops>(screen_);
    CaptureEngine engine_{screen_, backdrops_};
};

// The padding of 20 gives composed pictures a visible white margin. Fusion with the real desktop
// is off unless asked for, which keeps the ordinary strategies apart from the backdrop ones.
BackgroundOptions background(BackgroundStyle s, bool fusion = false) {
    BackgroundOptions o;
    o.style = s;
    o.padding = 20;
    o.useRealBackdropFusion = fusion;
    o.color = Rgb{1, 1, 1, 1};
    return o;
}

// The window is optional on purpose: a selection in window mode without one is a case of its own
// in the strategy table.
CaptureSelection selection(CaptureMode mode, QRectF rect,
                           std::optional<CapturableWindow> w = std::nullopt) {
    CaptureSelection s;
    s.mode = mode;
    s.rect = rect;
    s.window = w;
    return s;
}

// ----- Crop ------------------------------------------------------------------

TEST(CaptureEngineCropTest, CutsThePixelRectangleOfTheDisplayThatHoldsTheSelection) {
    // A 2× display whose pixels encode their own position.
    QImage retina(1512, 982, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < retina.height(); ++y) {
        for (int x = 0; x < retina.width(); ++x) {
            // Red and green hold the low bytes of x and y, and blue holds their upper parts. With
            // x up to 1511 and y up to 981, blue is at most 5 × 16 + 3 = 83, so it never overflows
            // and no two pixels are equal; a cut shifted by one pixel is noticed.
            retina.setPixel(x, y, qRgb(x % 256, y % 256, (x / 256) * 16 + y / 256));
        }
    }
    QImage plain(800, 600, QImage::Format_ARGB32_Premultiplied);
    plain.fill(Qt::yellow);
    const QList<FrozenDisplaySnapshot> snapshots = {{1, QRectF(0, 0, 756, 491), 2, retina},
                                                    {2, QRectF(756, 0, 800, 600), 1, plain}};

    struct Case {
        const char* name;
        QRectF rect;
        std::optional<QRect> pixels;  // on the 2× display
    };
    // Edges move outward to whole points, are clamped to the display and are then doubled. In the
    // first case x runs from 10.4 to 30.6, becoming 10 to 31, so 21 points or 42 pixels; y runs
    // from 5.6 to 15.5, becoming 5 to 16, so 22 pixels. In the second, -1 to 49 is clamped to 0 to
    // 49, which is 98 pixels. In the third, 757 is clamped to 756, leaving 16 points. The fourth
    // reaches 14 points into the neighbour, too far to clamp, so there is no crop.
    const Case cases[] = {
        {"fractional rectangle aligned outward", QRectF(10.4, 5.6, 20.2, 9.9),
         QRect(20, 10, 42, 22)},
        {"overshoot by 1 point clamped to the display", QRectF(-1, 100, 50, 50),
         QRect(0, 200, 98, 100)},
        {"right edge overhang within tolerance", QRectF(740, 10, 17, 10), QRect(1480, 20, 32, 20)},
        {"crossing into the neighbour by more than 1.5 points", QRectF(740, 10, 30, 10),
         std::nullopt},
        {"empty rectangle", QRectF(10, 10, 0, 10), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto result = CaptureEngine::crop(c.rect, snapshots);
        ASSERT_EQ(result.has_value(), c.pixels.has_value()) << c.name;
        if (c.pixels) {
            EXPECT_EQ(result->image, retina.copy(*c.pixels)) << c.name;
            EXPECT_EQ(result->scale, 2);
            EXPECT_EQ(result->strategy, CaptureStrategy::frozenRegionCrop);
            EXPECT_FALSE(result->fallbackReason.has_value());
            EXPECT_EQ(result->composition, nullptr);
        }
    }
    EXPECT_FALSE(CaptureEngine::crop(QRectF(0, 0, 10, 10), {}).has_value());
}

// A crop that shares the frozen picture's pixels is the same picture as the
// copy, keeps the frozen picture alive after every other holder has let it
// go, and leaves the frozen picture alone when it is drawn on.
TEST(CaptureEngineCropTest, ASharedCutIsTheCopysPictureOverTheFrozenPixels) {
    // RGB32 takes four bytes per pixel, which the address check at the end of the test relies on.
    // Colour space and resolution are set because a picture that merely wraps foreign pixels does
    // not get them by itself.
    QImage picture(400, 300, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            picture.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
        }
    }
    picture.setColorSpace(QColorSpace(QColorSpace::SRgb));
    picture.setDotsPerMeterX(5669);
    picture.setDotsPerMeterY(5669);
    const QRectF rect(10.5, 20, 100, 50.25);
    std::optional<CaptureResult> copied;
    std::optional<CaptureResult> shared;
    const uchar* frozenBits = nullptr;
    {
        QList<FrozenDisplaySnapshot> snapshots = {{1, QRectF(0, 0, 200, 150), 2, picture}};
        // constBits() is needed here: bits() would detach the snapshot from `picture`, and the
        // address would then belong to a fresh copy.
        frozenBits = snapshots[0].image.constBits();
        copied = CaptureEngine::crop(rect, snapshots);
        shared = CaptureEngine::crop(rect, snapshots, true);
        picture = QImage();  // the snapshots were the last other holders
    }
    ASSERT_TRUE(copied && shared);
    EXPECT_EQ(shared->image, copied->image);
    EXPECT_EQ(shared->image.format(), copied->image.format());
    EXPECT_EQ(shared->image.colorSpace(), copied->image.colorSpace());
    EXPECT_EQ(shared->image.dotsPerMeterX(), copied->image.dotsPerMeterX());
    EXPECT_EQ(shared->scale, copied->scale);
    // The shared cut must start somewhere within the 400 × 300 × 4 bytes of the frozen picture.
    // The snapshot list is gone by now, so reading the cut also depends on it keeping those pixels
    // alive.
    EXPECT_GE(shared->image.constBits(), frozenBits) << "the pixels were copied";
    EXPECT_LT(shared->image.constBits(), frozenBits + 400 * 300 * 4) << "the pixels were copied";
    EXPECT_NE(copied->image.constBits(), shared->image.constBits());

    // Filling a second handle to the same picture must first give that handle pixels of its own.
    // If it wrote in place, the shared cut would turn black and differ from the copy.
    QImage drawnOn = shared->image;
    drawnOn.fill(Qt::black);
    EXPECT_EQ(shared->image, copied->image) << "drawing on a copy changed the shared cut";
}

TEST(CaptureEngineCropTest, APictureSmallerThanItsFrameIsCutInProportion) {
    // The cut follows the picture's real density, 378 / 756 = 300 / 600 = 0.5 pixel per point, and
    // not the 2 stated in the snapshot. A selection of 200 × 100 points therefore gives 100 × 50
    // pixels.
    QImage half(378, 300, QImage::Format_ARGB32_Premultiplied);
    half.fill(Qt::red);
    // Wrapped as a 2× snapshot, but the picture is at 0.5 pixel per point.
    const auto result =
        CaptureEngine::crop(QRectF(100, 100, 200, 100), {{1, QRectF(0, 0, 756, 600), 2, half}});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->image.size(), QSize(100, 50));
}

// ----- Strategy table ----------------------------------------------------------

TEST_F(CaptureEngineTest, StrategyTable) {
    screen_->addWindow(window(kTarget, QRectF(100, 100, 300, 200)), QColor(Qt::red));
    const CapturableWindow target = window(kTarget, QRectF(100, 100, 300, 200));
    using R = CaptureFallbackReason;
    // `frozen` chooses between the real snapshots and an empty list, and `composed` says whether
    // the result must carry a composition. A row without a reason expects that no fallback was
    // reported.
    struct Case {
        const char* name;
        CaptureSelection selection;
        BackgroundStyle style;
        bool frozen;
        CaptureStrategy strategy;
        std::optional<R> reason;
        bool composed;
    };
    const QRectF inside(120, 120, 50, 40);
    const Case cases[] = {
        {"region, none, crop", selection(CaptureMode::region, inside), BackgroundStyle::none, true,
         CaptureStrategy::frozenRegionCrop, std::nullopt, false},
        {"region, none, nothing frozen", selection(CaptureMode::region, inside),
         BackgroundStyle::none, false, CaptureStrategy::liveDisplayRegion,
         R::frozenSnapshotUnavailable(), false},
        {"window, none", selection(CaptureMode::window, target.frame, target),
         BackgroundStyle::none, true, CaptureStrategy::liveStandaloneWindow, std::nullopt, false},
        {"window mode without a window is a region", selection(CaptureMode::window, inside),
         BackgroundStyle::none, true, CaptureStrategy::frozenRegionCrop, std::nullopt, false},
        {"window, gradient", selection(CaptureMode::window, target.frame, target),
         BackgroundStyle::gradient, true, CaptureStrategy::liveStandaloneWindow, std::nullopt,
         true},
        {"region, solid, crop", selection(CaptureMode::region, inside), BackgroundStyle::solid,
         true, CaptureStrategy::frozenRegionCrop, std::nullopt, true},
        {"region, gradient, nothing frozen", selection(CaptureMode::region, inside),
         BackgroundStyle::gradient, false, CaptureStrategy::liveDisplayRegion,
         R::frozenSnapshotUnavailable(), true},
    };
    const auto frozen = freeze();
    for (const Case& c : cases) {
        const CaptureResult r = run(c.selection, background(c.style),
                                    c.frozen ? frozen : QList<FrozenDisplaySnapshot>{});
        // Only a bare cut is made at once, and it is the capture's picture.
        const auto cut = CaptureEngine::frozenCut(
            {.selection = c.selection,
             .background = background(c.style),
             .frozenDisplays = c.frozen ? frozen : QList<FrozenDisplaySnapshot>{}});
        // Two rows meet both conditions: the bare region and window mode without a window, which
        // is treated as a region. In the other rows the immediate cut must decline and leave the
        // work to the full capture.
        EXPECT_EQ(cut.has_value(), c.strategy == CaptureStrategy::frozenRegionCrop && !c.composed)
            << c.name;
        if (cut) {
            EXPECT_EQ(cut->image, r.image) << c.name;
            EXPECT_EQ(cut->strategy, r.strategy) << c.name;
        }
        EXPECT_EQ(r.strategy, c.strategy) << c.name;
        EXPECT_EQ(r.fallbackReason, c.reason) << c.name;
        EXPECT_EQ(r.composition != nullptr, c.composed) << c.name;
        if (r.composition) {
            // Window mode alone is not enough: the selection must also name a window before the
            // composition treats its foreground as one.
            EXPECT_EQ(r.composition->isWindow(),
                      c.selection.mode == CaptureMode::window && c.selection.window.has_value())
                << c.name;
        }
    }
    CaptureSelection smart = selection(CaptureMode::region, inside);
    // The corners alone make the immediate cut decline. Mode, rectangle and style are those of the
    // first table row, which is cut at once.
    smart.smartCorners = smartselection::Corners{4, 4, 4, 4};
    EXPECT_FALSE(CaptureEngine::frozenCut({.selection = smart,
                                           .background = background(BackgroundStyle::none),
                                           .frozenDisplays = frozen})
                     .has_value())
        << "smart corners are cut to their outline on a worker";
}

// Only a bare region asked to share the frozen pixels shares them; a
// composed one is drawn afresh, and by default the region is a copy.
TEST_F(CaptureEngineTest, ARegionSharesTheFrozenPixelsOnlyWhenAsked) {
    const auto frozen = freeze();
    ASSERT_FALSE(frozen.isEmpty());
    const QImage& picture = frozen[0].image;
    // Tells by address whether a picture lies inside the frozen one. Both sides use constBits(),
    // as a call that detaches would move the pixels and spoil the comparison.
    const auto within = [&](const QImage& image) {
        return image.constBits() >= picture.constBits() &&
               image.constBits() < picture.constBits() + picture.sizeInBytes();
    };
    struct Case {
        const char* name;
        BackgroundStyle style;
        bool share;
        bool shared;
    };
    const Case cases[] = {
        {"bare, asked", BackgroundStyle::none, true, true},
        {"bare, not asked", BackgroundStyle::none, false, false},
        {"composed, asked", BackgroundStyle::solid, true, false},
    };
    for (const Case& c : cases) {
        const CaptureResult r =
            engine_.capture({.selection = selection(CaptureMode::region, QRectF(120, 120, 50, 40)),
                             .background = background(c.style),
                             .preloadedContent = screen_->shareableContent(),
                             .frozenDisplays = frozen,
                             .shareFrozenPixels = c.share},
                            {}, {});
        EXPECT_EQ(within(r.image), c.shared) << c.name;
        // The colour is checked only for bare regions. With a padding of 20 at scale 1, pixel (5,
        // 5) of the composed result lies in the margin and says nothing about the captured screen.
        if (c.style == BackgroundStyle::none) {
            EXPECT_EQ(r.image.pixelColor(5, 5), QColor(40, 40, 40)) << c.name;
        }
    }
}

TEST_F(CaptureEngineTest, ARectangleOnADisplayThatDidNotFreezeIsCapturedLiveWithoutReason) {
    // The failure is switched on for the freeze only and lifted before the capture, so display 2
    // has no snapshot and yet can be captured live.
    screen_->setDisplayCaptureFails(2, true);
    const auto frozen = freeze();
    ASSERT_EQ(frozen.size(), 1);
    EXPECT_EQ(frozen[0].displayID, 1u);
    screen_->setDisplayCaptureFails(2, false);
    const auto r = run(selection(CaptureMode::region, QRectF(900, 100, 50, 50)),
                       background(BackgroundStyle::none), frozen);
    EXPECT_EQ(r.strategy, CaptureStrategy::liveDisplayRegion);
    // An empty snapshot list would report that the frozen picture is unavailable. Here other
    // displays did freeze, so going live for this one is not reported as a fallback.
    EXPECT_FALSE(r.fallbackReason.has_value());
    EXPECT_EQ(r.image.pixelColor(5, 5), QColor(80, 80, 80));
}

TEST_F(CaptureEngineTest, AnImageStyleWithoutAPictureFailsBeforeAnythingIsCaptured) {
    const auto frozen = freeze();
    // Freezing may already have counted as captures, so the count is compared with its value from
    // before the run and not with zero.
    const int before = screen_->regionCaptures();
    try {
        run(selection(CaptureMode::region, QRectF(10, 10, 50, 50)),
            background(BackgroundStyle::image), frozen);
        FAIL() << "no error";
    } catch (const CaptureError& error) {
        // The exact text matters because it is shown to the user: it says that no background
        // picture has been chosen yet and asks for one in the settings.
        EXPECT_EQ(error.message(),
                  QStringLiteral("尚未选择背景图片，请先在设置中指定一张背景图片。"));
    }
    EXPECT_EQ(screen_->regionCaptures(), before);
    EXPECT_EQ(screen_->windowCaptures(), 0);
}

// The background road: its future hands on the result, and an error as the
// type the blocking call throws, so a caller can tell a failure from a cancel.
TEST_F(CaptureEngineTest, TheAsyncCaptureCarriesItsResultOrTheErrorAsThrown) {
    const auto frozen = freeze();
    // Takes only the background, as the two calls below differ in nothing else: one style can be
    // captured, the other lacks its picture and must fail.
    auto async = [&](const BackgroundOptions& options) {
        auto future = engine_.captureAsync(
            {.selection = selection(CaptureMode::region, QRectF(10, 10, 50, 50)),
             .background = options,
             .preloadedContent = screen_->shareableContent(),
             .frozenDisplays = frozen,
             .initialOnScreenEntries = WindowOcclusionChecker::currentOnScreenEntries(*screen_)});
        future.waitForFinished();
        return future;
    };
    EXPECT_EQ(async(background(BackgroundStyle::none)).result().image.size(), QSize(50, 50));
    // The whole call stands inside the check, so the error counts whether it comes out of the wait
    // in the helper or out of result().
    EXPECT_THROW(async(background(BackgroundStyle::image)).result(), CaptureError);
}

TEST_F(CaptureEngineTest, OwnWindowsNeverAppearInAFrozenPicture) {
    // The own window covers the point (50, 50) and the foreign one the point (250, 50). Seeing the
    // desktop grey at the first means the own window was left out and what lies behind it was
    // captured, not that its area was blanked.
    screen_->addWindow(window(50, QRectF(10, 10, 100, 100), kOwnPid), QColor(Qt::red));
    screen_->addWindow(window(51, QRectF(200, 10, 100, 100)), QColor(Qt::blue));
    const auto frozen = freeze();
    ASSERT_EQ(frozen.size(), 2);
    EXPECT_EQ(frozen[0].displayID, 1u) << "display order, not finishing order";
    EXPECT_EQ(frozen[0].image.pixelColor(50, 50), QColor(40, 40, 40));
    EXPECT_EQ(frozen[0].image.pixelColor(250, 50), QColor(Qt::blue));
}

// ----- Candidates, window capture, region filters ------------------------------

TEST_F(CaptureEngineTest, CandidatesAreOtherAppsNormalWindowsLargerThan40PointsInListOrder) {
    // Windows added later are in front, so 5 comes before 1. Window 2 is exactly 40 points wide
    // and so not larger than 40, window 3 belongs to this process, and window 4 is on layer 3, not
    // the normal layer 0.
    screen_->addWindow(window(1, QRectF(0, 0, 41, 41)), Qt::red);
    screen_->addWindow(window(2, QRectF(0, 0, 40, 200)), Qt::red);
    screen_->addWindow(window(3, QRectF(0, 0, 300, 300), kOwnPid), Qt::red);
    screen_->addWindow(window(4, QRectF(0, 0, 300, 300), kOtherPid, 3), Qt::red);
    screen_->addWindow(window(5, QRectF(0, 0, 300, 300)), Qt::red);
    const auto available = engine_.availableWindowsWithContent();
    QList<std::uint32_t> ids;
    for (const auto& w : available.windows) {
        ids.push_back(w.windowID);
    }
    EXPECT_EQ(ids, (QList<std::uint32_t>{5, 1}));
    // The entries are not filtered like the candidates. The five windows remain listed, as an
    // occlusion check also needs those that cannot be selected.
    EXPECT_EQ(available.onScreenEntries.size(), 5);

    screen_->setContentFails(true);
    EXPECT_THROW(engine_.availableWindowsWithContent(), CaptureError);
}

TEST_F(CaptureEngineTest, AWindowResizedSinceTheContentWasReadIsCapturedAtItsNewSize) {
    screen_->addWindow(window(kTarget, QRectF(100, 100, 300, 200)), Qt::red);
    const auto content = screen_->shareableContent();
    // The content read above still says 300 points, while the screen now has 303. The engine must
    // notice this and read again, or the picture would have the old width.
    screen_->moveWindow(kTarget, QRectF(100, 100, 303, 200));
    const auto r = engine_.captureStandaloneWindow(kTarget, content, false);
    EXPECT_EQ(r.image.size(), QSize(303, 200));
    // One request is the test's own and the other is the engine's second look.
    EXPECT_EQ(screen_->contentRequests(), 2) << "fresh candidates were read";

    // The old content still lists the window, so the error can come only from asking the screen
    // again. The message tells the user that the window was closed or minimised and should be
    // selected anew.
    screen_->removeWindow(kTarget);
    try {
        engine_.captureStandaloneWindow(kTarget, content, false);
        FAIL();
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("目标窗口已关闭或最小化，请重新选取。"));
    }
}

TEST_F(CaptureEngineTest, RegionCaptureFilters) {
    // Aligned outward, 10.5 to 30.5 becomes 10 to 31, which explains the 21-point rectangles
    // expected below.
    const QRectF rect(10.5, 10.5, 20, 20);
    // Nothing of ours on screen: a cover cannot be left out.
    try {
        engine_.captureDisplay(rect, std::nullopt, std::nullopt, {77});
        FAIL();
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("无法排除冻结覆盖层，请重新截图。"));
    }
    screen_->addWindow(window(77, QRectF(0, 0, 800, 600), kOwnPid), Qt::red);
    try {
        // Window 77 is named both as the one to keep and as one to leave out. The call must fail,
        // since capturing without the glass background would give a wrong picture; the message
        // says that it could not be kept.
        engine_.captureDisplay(rect, std::nullopt, 77u, {77});
        FAIL();
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("无法保留玻璃融合背景，请重新截图。"));
    }
    const auto covered = engine_.captureDisplay(rect, std::nullopt, std::nullopt, {77});
    EXPECT_EQ(covered.alignedRect, QRectF(10, 10, 21, 21));
    // The cover is red and fills the whole display, so grey at this point can only come from the
    // desktop behind it.
    EXPECT_EQ(covered.result.image.pixelColor(5, 5), QColor(40, 40, 40)) << "cover left out";

    // Preloaded content that lists this application is used as is.
    const int requests = screen_->contentRequests();
    const auto content = screen_->shareableContent();
    const auto moved = engine_.captureDisplay(rect.translated(800, 0), content, std::nullopt, {});
    // The one extra request is the test's own call two lines up. The capture added none, so the
    // passed content was enough.
    EXPECT_EQ(screen_->contentRequests(), requests + 1);
    EXPECT_EQ(moved.alignedRect, QRectF(810, 10, 21, 21));
    // No window ids were passed this time, yet the application's own windows are still excluded as
    // a whole.
    EXPECT_TRUE(screen_->lastExclusion().ownProcess);

    try {
        // This rectangle runs from 790 to 810 and so crosses the border between the displays at
        // 800 by 10 points, far more than alignment could explain. The message asks for a
        // selection inside one display.
        engine_.captureDisplay(QRectF(790, 10, 20, 20), content, std::nullopt, {});
        FAIL();
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("截图区域需完整位于同一显示器内，请重新选取。"));
    }
}

// ----- Fusion precheck ---------------------------------------------------------

TEST(CaptureEngineFusionTest, PrecheckTable) {
    using R = CaptureFallbackReason;
    const CapturableWindow target = window(kTarget, QRectF(100, 100, 400, 300));
    // A null picture is enough here, as the precheck gives its answers for these rows from frames
    // and window entries and not from pixels.
    const QList<FrozenDisplaySnapshot> frozen = {{1, QRectF(0, 0, 800, 600), 1, QImage()}};
    const QRectF rect(150, 150, 100, 100);
    const auto targetEntry = entry(kTarget, target.frame);
    // Covers 200 to 300 on both axes, so it shares a 50 × 50 area with the selection, which covers
    // 150 to 250. The rows below differ only in whose window it is, on which layer, and how
    // visible.
    const auto overlapping = QRectF(200, 200, 100, 100);
    struct Case {
        const char* name;
        CaptureMode mode;
        QRectF rect;
        QList<WindowListEntry> entries;
        std::optional<R> expected;
    };
    // Entries before the target are in front of it. The first row reaches exactly 2 points beyond
    // the window on each side (98 to 502 against 100 to 500), the second 3 points on the left. An
    // overlay on layer 3 is ignored when it covers the display to within a point, 799 × 599 of 800
    // × 600, but a small one on the same layer occludes. A target missing from the list gives the
    // same reason as a selection outside it. The last row would fail on rectangle and list alike,
    // so passing shows that window mode is not examined.
    const Case cases[] = {
        {"2 points outside the frame passes",
         CaptureMode::region,
         QRectF(98, 98, 404, 304),
         {targetEntry},
         std::nullopt},
        {"3 points outside the frame",
         CaptureMode::region,
         QRectF(97, 150, 50, 50),
         {targetEntry},
         R::selectionOutsideTargetWindow()},
        {"another application in front",
         CaptureMode::region,
         rect,
         {entry(5, overlapping, kOtherPid, 0, 1, QStringLiteral("Editor")), targetEntry},
         R::occluded(QStringLiteral("Editor"))},
        {"an owner without a name",
         CaptureMode::region,
         rect,
         {entry(5, overlapping), targetEntry},
         R::occluded(std::nullopt)},
        {"alpha 0.01 ignored",
         CaptureMode::region,
         rect,
         {entry(5, overlapping, kOtherPid, 0, 0.01), targetEntry},
         std::nullopt},
        {"own window ignored",
         CaptureMode::region,
         rect,
         {entry(5, overlapping, kOwnPid), targetEntry},
         std::nullopt},
        {"dock ignored",
         CaptureMode::region,
         rect,
         {entry(5, overlapping, kOtherPid, 20), targetEntry},
         std::nullopt},
        {"below-normal ignored",
         CaptureMode::region,
         rect,
         {entry(5, overlapping, kOtherPid, -1), targetEntry},
         std::nullopt},
        {"screen-wide overlay ignored",
         CaptureMode::region,
         rect,
         {entry(5, QRectF(0, 0, 799, 599), kOtherPid, 3), targetEntry},
         std::nullopt},
        {"partial overlay occludes",
         CaptureMode::region,
         rect,
         {entry(5, overlapping, kOtherPid, 3, 1, QStringLiteral("Popup")), targetEntry},
         R::occluded(QStringLiteral("Popup"))},
        {"a window behind the target does not count",
         CaptureMode::region,
         rect,
         {targetEntry, entry(5, overlapping)},
         std::nullopt},
        {"target missing from the list",
         CaptureMode::region,
         rect,
         {entry(5, QRectF(0, 0, 5, 5))},
         R::selectionOutsideTargetWindow()},
        {"window mode is not examined",
         CaptureMode::window,
         QRectF(0, 0, 900, 900),
         {},
         std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CaptureEngine::fusionPrecheck(selection(c.mode, c.rect, target), frozen, target,
                                                c.entries, kOwnPid),
                  c.expected)
            << c.name;
    }
    // The selection reaches far beyond the target and the window list is empty, so either check
    // would report a reason. Without frozen displays the precheck leaves both out.
    EXPECT_EQ(CaptureEngine::fusionPrecheck(
                  selection(CaptureMode::region, QRectF(0, 0, 900, 900), target), {}, target, {},
                  kOwnPid),
              std::nullopt)
        << "nothing frozen";
}

// ----- Real-desktop backdrop ---------------------------------------------------

TEST_F(CaptureEngineTest, RealBackdropCaptureComposesTheWindowOverItsBackdrop) {
    // The window is placed 100 points from the screen's corner while the backdrop reaches 160
    // beyond it, so the backdrop's frame has negative coordinates. It must not be clamped to the
    // display.
    screen_->addWindow(window(kTarget, QRectF(100, 100, 300, 200)), Qt::red);
    const CapturableWindow target = window(kTarget, QRectF(100, 100, 300, 200));
    BackgroundOptions options = background(BackgroundStyle::solid, true);
    options.padding = 10;
    const auto r = run(selection(CaptureMode::window, target.frame, target), options, freeze());
    EXPECT_EQ(r.strategy, CaptureStrategy::liveRealBackdrop);
    EXPECT_FALSE(r.fallbackReason.has_value());
    ASSERT_NE(r.composition, nullptr);
    // The reference rectangle is relative to the captured window, so its origin is -160 on both
    // axes. The backdrop's own frame, checked below, is the same area in screen coordinates: 100 -
    // 160 = -60, and 300 + 2 × 160 = 620 wide.
    EXPECT_EQ(r.composition->backgroundReferenceRect(), QRectF(-160, -160, 620, 520));
    // The picture uses the padding of 10, not the 160 of the backdrop: 300 + 20 by 200 + 20. Pixel
    // (50, 50) is therefore inside the window.
    EXPECT_EQ(r.image.size(), QSize(320, 220));
    EXPECT_EQ(r.image.pixelColor(50, 50), QColor(Qt::red));
    EXPECT_EQ(backdrops_->created, 1);
    EXPECT_EQ(backdrops_->dismissed, 1);
    EXPECT_EQ(backdrops_->frames[0], QRectF(-60, -60, 620, 520));
    // The target was activated exactly once on the way.
    EXPECT_EQ(screen_->activations(), (std::vector<std::uint32_t>{kTarget}));
}

TEST_F(CaptureEngineTest, RealBackdropThresholds) {
    using R = CaptureFallbackReason;
    struct Case {
        const char* name;
        QRectF listed;  // frame at selection time
        QRectF live;    // frame the window list reports
        QRectF usable;  // usable part of display 1
        std::optional<R> reason;
    };
    const QRectF full(0, 0, 800, 600);
    // The rows come in pairs on both sides of a limit. Being 1 point narrower than at selection
    // time is accepted, 1.5 is not. A right edge at 502 + 300 = 802 is 2 points past the display
    // and accepted, 803 is not. With the usable area ending at 576, a bottom edge at 388 + 200 =
    // 588 is 12 points under the panel and accepted, 589 is not.
    const Case cases[] = {
        {"1 point narrower is captured", QRectF(100, 100, 300, 200), QRectF(100, 100, 299, 200),
         full, std::nullopt},
        {"1.5 points narrower", QRectF(100, 100, 300, 200), QRectF(100, 100, 298.5, 200), full,
         R::targetWindowResized()},
        {"2 points beyond the edge is captured", QRectF(502, 100, 300, 200),
         QRectF(502, 100, 300, 200), full, std::nullopt},
        {"3 points beyond the edge", QRectF(503, 100, 300, 200), QRectF(503, 100, 300, 200), full,
         R::targetWindowOutsideDisplay()},
        {"12 points under a panel is captured", QRectF(100, 388, 300, 200),
         QRectF(100, 388, 300, 200), QRectF(0, 0, 800, 576), std::nullopt},
        {"13 points under a panel", QRectF(100, 389, 300, 200), QRectF(100, 389, 300, 200),
         QRectF(0, 0, 800, 576), R::targetWindowClippedBySystemChrome()},
    };
    for (const Case& c : cases) {
        // A new scene for each row keeps windows, usable area and backdrop counters from carrying
        // over to the next one.
        auto screen = std::make_shared<FakeScreenService>();
        screen->setOwnProcessID(kOwnPid);
        screen->addDisplay(display(1, full, 1, true), QColor(40, 40, 40), c.usable);
        // The screen gets the live frame, while the selection further down carries the listed one.
        // This difference plays a window that was resized after it had been selected.
        screen->addWindow(window(kTarget, c.live), Qt::red);
        auto backdrops = std::make_shared<FakeBackdrops>(screen);
        CaptureEngine engine(screen, backdrops);
        const CapturableWindow target = window(kTarget, c.listed);
        const auto r = engine.capture(
            {.selection = selection(CaptureMode::window, c.listed, target),
             .background = background(BackgroundStyle::gradient, true),
             .preloadedContent = screen->shareableContent(),
             .frozenDisplays = engine.captureFrozenDisplays(screen->shareableContent()),
             .initialOnScreenEntries = WindowOcclusionChecker::currentOnScreenEntries(*screen)});
        EXPECT_EQ(r.fallbackReason, c.reason) << c.name;
        // A reason means that the engine went back to capturing the window alone; the capture
        // still succeeds.
        EXPECT_EQ(r.strategy, c.reason ? CaptureStrategy::liveStandaloneWindow
                                       : CaptureStrategy::liveRealBackdrop)
            << c.name;
        // Holds on both paths: a fallback decided before a backdrop was made leaves both counters
        // at zero.
        EXPECT_EQ(backdrops->created, backdrops->dismissed) << c.name;
    }
}

TEST_F(CaptureEngineTest, ARegionFollowsAWindowThatMovedDuringActivation) {
    screen_->addWindow(window(kTarget, QRectF(100, 100, 300, 200)), Qt::red);
    const CapturableWindow target = window(kTarget, QRectF(100, 100, 300, 200));
    const auto frozen = freeze();
    // The entries are read before the hook is set, so they describe the window in its old place,
    // as they would at the moment of selection.
    const auto entries = WindowOcclusionChecker::currentOnScreenEntries(*screen_);
    screen_->setBeforeWindowListRead([&](int read) {
        // Moves the window 30 points to the right only at the read numbered 2, so the engine
        // starts from the old position and finds the new one later.
        if (read == 2) {
            screen_->moveWindow(kTarget, QRectF(130, 100, 300, 200));
        }
    });
    const auto r = engine_.capture(
        {.selection = selection(CaptureMode::region, QRectF(120, 120, 50, 50), target),
         .background = background(BackgroundStyle::solid, true),
         .preloadedContent = screen_->shareableContent(),
         .frozenDisplays = frozen,
         .initialOnScreenEntries = entries});
    EXPECT_EQ(r.strategy, CaptureStrategy::liveRealBackdrop);
    ASSERT_EQ(backdrops_->frames.size(), 1u);
    // The selection moves along with the window, from x = 120 to 150, and y stays. The backdrop
    // then extends 160 points beyond it on each side, which makes 50 + 320 = 370.
    EXPECT_EQ(backdrops_->frames[0], QRectF(150 - 160, 120 - 160, 50 + 320, 50 + 320));
}

TEST_F(CaptureEngineTest, TheBackdropIsDismissedOnEveryExitAfterItWasShown) {
    const CapturableWindow target = window(kTarget, QRectF(100, 100, 300, 200));
    // Restores the scene before each arrangement: the target is put back on top, and the hook and
    // the capture failure of the previous attempt are cleared. The arrangement must come last,
    // since the reset would undo it. No content or frozen pictures are passed, so the engine reads
    // the scene itself.
    auto attempt = [&](std::function<void()> arrange, CancellationToken* stopper = nullptr) {
        screen_->removeWindow(kTarget);
        screen_->addWindow(target, Qt::red);
        screen_->setBeforeWindowListRead({});
        screen_->setDisplayCaptureFails(1, false);
        arrange();
        return engine_.capture({.selection = selection(CaptureMode::window, target.frame, target),
                                .background = background(BackgroundStyle::solid, true)},
                               {}, stopper ? Cancellation(*stopper) : Cancellation{});
    };

    // Each arrangement acts at the first window-list read after the backdrop
    // went up.
    auto onceBackdropIsUp = [&](std::function<void()> act) {
        const int before = backdrops_->created;
        // The hook runs after this helper has returned, so the count and the action are captured
        // by value; references to them would dangle. The comparison holds the action back until
        // this attempt has made its own backdrop.
        screen_->setBeforeWindowListRead([&, before, act](int) {
            if (backdrops_->created > before) {
                act();
            }
        });
    };

    // Covered once the backdrop is up.
    const auto occluded = attempt([&] {
        onceBackdropIsUp([&] {
            // The hook can fire at several reads. Removing the window first keeps a repeated call
            // from adding the same id twice.
            screen_->removeWindow(66);
            screen_->addWindow(
                window(66, QRectF(150, 150, 50, 50), kOtherPid, 0, QStringLiteral("Intruder")),
                Qt::blue);
        });
    });
    // Being covered is no error: the capture returns a result that names the covering application.
    // The two attempts below throw instead, and in all three cases the backdrop must be gone.
    EXPECT_EQ(occluded.fallbackReason, CaptureFallbackReason::occluded(QStringLiteral("Intruder")));
    EXPECT_EQ(backdrops_->dismissed, backdrops_->created);
    screen_->removeWindow(66);

    // The display capture fails.
    EXPECT_THROW(
        attempt([&] { onceBackdropIsUp([&] { screen_->setDisplayCaptureFails(1, true); }); }),
        CaptureError);
    EXPECT_EQ(backdrops_->dismissed, backdrops_->created);

    // Cancelled while the window server settles.
    CancellationToken stop;
    // Cancelling has its own exception type, distinct from the CaptureError of the failed display
    // capture above.
    EXPECT_THROW(attempt([&] { onceBackdropIsUp([&] { stop.cancel(); }); }, &stop),
                 CaptureCancelled);
    EXPECT_EQ(backdrops_->dismissed, backdrops_->created);
    // Guards the comparisons above against holding trivially, as they would at zero backdrops made
    // and zero dismissed.
    EXPECT_GE(backdrops_->created, 2);
}

// ----- Smart selections ----------------------------------------------------------

class SmartCaptureTest : public CaptureEngineTest {
protected:
    // The window at (100, 100, 200, 100) is red on the frozen screen; its
    // outline is transparent in a 10-pixel square at each corner.
    void SetUp() override {
        // Must run first, as it sets the process id and adds the displays the window is placed on.
        CaptureEngineTest::SetUp();
        screen_->addWindow(window(kTarget, frame_), Qt::red);
        outline_ = QImage(200, 100, QImage::Format_ARGB32_Premultiplied);
        outline_.fill(Qt::black);
        QPainter p(&outline_);
        // Clear mode is needed to make holes: painting a transparent colour in the default mode
        // would leave the black pixels as they are.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        for (const QRect r : {QRect(0, 0, 10, 10), QRect(190, 0, 10, 10), QRect(0, 90, 10, 10),
                              QRect(190, 90, 10, 10)}) {
            p.fillRect(r, Qt::transparent);
        }
    }

    // With `storedOutline` false the selection has no outline at all, which leaves the engine to
    // try a live capture or use the radii. A null `outline` stands for the regular one of the
    // fixture, at scale 1.
    CaptureSelection smart(QRectF rect, smartselection::Corners corners, bool storedOutline,
                           QImage outline = {}) {
        CaptureSelection s = selection(CaptureMode::smart, rect);
        s.smartCorners = corners;
        s.smartWindow = smartselection::Window{kTarget, kOtherPid, frame_};
        if (storedOutline) {
            s.smartWindowOutline =
                smartselection::WindowOutlineImage{outline.isNull() ? outline_ : outline, 1};
        }
        return s;
    }

    QRectF frame_{100, 100, 200, 100};
    QImage outline_;
};

TEST_F(SmartCaptureTest, TheWholeWindowIsCutToItsStoredOutline) {
    const auto r =
        run(smart(frame_, {8, 8, 8, 8}, true), background(BackgroundStyle::none), freeze());
    EXPECT_EQ(r.strategy, CaptureStrategy::frozenRegionCrop);
    ASSERT_EQ(r.image.size(), QSize(200, 100));
    // A radius of 8 would leave this pixel visible, as its centre is only about 3.5 pixels from
    // the arc's centre at (8, 8). Its transparency therefore comes from the outline, whose cleared
    // squares are 10 wide.
    EXPECT_EQ(qAlpha(r.image.pixel(5, 5)), 0) << "the outline's own corner";
    EXPECT_EQ(r.image.pixelColor(12, 12), QColor(Qt::red)) << "no extra corner clip at radius 8";
    EXPECT_EQ(screen_->windowCaptures(), 0) << "the stored outline needs no capture";
}

TEST_F(SmartCaptureTest, AnOutlineOfTheWrongSizeFallsBackToTheComponentRadii) {
    // Blocks the second source as well. The stored outline is 3 pixels too narrow and the live
    // capture fails, which leaves the radii as the last resort.
    screen_->setWindowCaptureFails(kTarget, true);
    const QImage narrow = outline_.copy(0, 0, 197, 100);
    const auto r = run(smart(frame_, {20, 20, 20, 20}, true, narrow),
                       background(BackgroundStyle::none), freeze());
    EXPECT_EQ(screen_->windowCaptures(), 1) << "a live capture was tried";
    // With a radius of 20 the arc's centre is at (20, 20). Pixel (2, 2) is about 24.7 away and
    // cut, while (12, 12) is about 10.6 away and stays. Pixel (3, 97) checks the same at the
    // bottom-left.
    EXPECT_EQ(qAlpha(r.image.pixel(2, 2)), 0) << "the crop clipped to radius 20";
    EXPECT_EQ(qAlpha(r.image.pixel(12, 12)), 255);
    EXPECT_EQ(qAlpha(r.image.pixel(3, 97)), 0);
}

TEST_F(SmartCaptureTest, ASidebarFollowsTheWindowAtSharedCornersAndItsOwnRadiiElsewhere) {
    // Left 60 points of the window; radii 10, 6, 10, 6 become 0, 6, 0, 6.
    const auto r = run(smart(QRectF(100, 100, 60, 100), {10, 6, 10, 6}, true),
                       background(BackgroundStyle::none), freeze());
    ASSERT_EQ(r.image.size(), QSize(60, 100));
    EXPECT_EQ(qAlpha(r.image.pixel(5, 5)), 0) << "window outline at the top-left";
    EXPECT_EQ(qAlpha(r.image.pixel(11, 0)), 255) << "no 10-point radius at the shared corner";
    // This corner is in the middle of the window's top edge, where the outline is opaque. The cut
    // can only come from the component's own radius: the pixel is about 7.8 from the arc's centre,
    // more than 6.
    EXPECT_EQ(qAlpha(r.image.pixel(59, 0)), 0) << "own 6-point radius at the top-right";
    EXPECT_EQ(qAlpha(r.image.pixel(55, 50)), 255);
}

TEST_F(SmartCaptureTest, AComponentInTheMiddleIsClippedToItsRadiiWithoutACapture) {
    // The rectangle touches none of the window's edges, so the outline could not change anything
    // and no window capture should be spent on it.
    const auto r = run(smart(QRectF(150, 130, 60, 40), {5, 5, 5, 5}, false),
                       background(BackgroundStyle::gradient), freeze());
    EXPECT_EQ(screen_->windowCaptures(), 0);
    ASSERT_NE(r.composition, nullptr);
    // Equal radii can be passed on as the one corner radius of the background, so the foreground
    // need not be cut beforehand.
    EXPECT_EQ(r.composition->background().cornerRadius, 5);
    EXPECT_FALSE(r.composition->preservesForegroundOutline());

    const auto uneven = run(smart(QRectF(150, 130, 60, 40), {8, 8, 0, 0}, false),
                            background(BackgroundStyle::gradient), freeze());
    // One number cannot describe radii of 8, 8, 0 and 0. The foreground is cut itself, the
    // background's radius is zero so that it is not rounded twice, and the flag tells the
    // composition to respect the cut shape.
    EXPECT_EQ(uneven.composition->background().cornerRadius, 0);
    EXPECT_TRUE(uneven.composition->preservesForegroundOutline());
}

TEST_F(SmartCaptureTest, WithoutAFrozenPictureASmartSelectionFails) {
    try {
        // Unlike an ordinary region, a smart selection does not go on to a live capture when
        // nothing is frozen. It fails with a message that asks for a new screenshot.
        run(smart(frame_, {8, 8, 8, 8}, true), background(BackgroundStyle::none), {});
        FAIL();
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("智能选区的冻结画面不可用，请重新截图。"));
    }
}

TEST_F(SmartCaptureTest, ASlowLiveOutlineCaptureIsAbandonedAfterItsBudget) {
    // The 900 milliseconds are longer than the engine waits for an outline. The hook captures
    // nothing, so it remains valid even if the abandoned capture is still running when the test
    // goes on.
    screen_->setDuringWindowCapture(
        [](std::uint32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(900)); });
    const auto r =
        run(smart(frame_, {20, 20, 20, 20}, false), background(BackgroundStyle::none), freeze());
    EXPECT_EQ(qAlpha(r.image.pixel(2, 2)), 0) << "radii clip of the frozen crop";
    EXPECT_EQ(r.strategy, CaptureStrategy::frozenRegionCrop);
}

TEST_F(SmartCaptureTest, TheOutlineIsPlacedOnTheDisplayTheCropCameFrom) {
    // A window on the second display whose selection starts half a point
    // over the edge of the first: the crop comes from the second display,
    // and so must the rectangle the outline is mapped into.
    const QRectF frame(800, 100, 200, 100);
    screen_->addWindow(window(20, frame), Qt::red);
    // The selection runs from 799.5 to 1000. The half point over the border is within the crop's
    // tolerance and is clamped away, which leaves the 200 pixels expected below.
    CaptureSelection s = selection(CaptureMode::smart, QRectF(799.5, 100, 200.5, 100));
    // With zero radii only the outline can make pixels transparent.
    s.smartCorners = smartselection::Corners{0, 0, 0, 0};
    s.smartWindow = smartselection::Window{20, kOtherPid, frame};
    QImage left(200, 100, QImage::Format_ARGB32_Premultiplied);
    left.fill(Qt::transparent);
    // Only the left half is opaque, so a misplaced outline would show: column 50 must stay visible
    // and column 150 must be cut.
    QPainter(&left).fillRect(0, 0, 100, 100, Qt::black);  // left half of the window only
    s.smartWindowOutline = smartselection::WindowOutlineImage{left, 1};
    const auto r = run(s, background(BackgroundStyle::none), freeze());
    ASSERT_EQ(r.image.size(), QSize(200, 100));
    EXPECT_EQ(r.image.pixelColor(50, 50), QColor(Qt::red));
    EXPECT_EQ(qAlpha(r.image.pixel(150, 50)), 0);
}

TEST_F(SmartCaptureTest, AStandaloneOutlineIsTakenAtTheFinerOfTheAskedAndTheDisplayScale) {
    // The second display is at scale 1 here; a window on a scale-2 display
    // must come back at 2 even when the caller asks for less.
    screen_->addDisplay(display(3, QRectF(0, 600, 800, 600), 2), QColor(10, 10, 10));
    const CapturableWindow sharp = window(30, QRectF(100, 700, 50, 40));
    screen_->addWindow(sharp, Qt::blue);
    // Already added by the fixture, on the first display, which also has scale 1.
    const CapturableWindow plain = window(kTarget, frame_);
    struct Case {
        const char* name;
        CapturableWindow target;
        double asked;
        double expectedScale;
    };
    // The larger of the two scales wins. NaN and 0 are no usable requests and leave the display's
    // scale in force; NaN needs care, because comparisons with it are false and a plain maximum
    // would depend on the order of its arguments.
    const Case cases[] = {
        {"asked 1 on scale 1", plain, 1, 1}, {"asked 3 on scale 1", plain, 3, 3},
        {"asked 1 on scale 2", sharp, 1, 2}, {"asked NaN on scale 2", sharp, std::nan(""), 2},
        {"asked 0 on scale 1", plain, 0, 1},
    };
    for (const Case& c : cases) {
        const smartselection::WindowOutlineImage outline =
            engine_.captureStandaloneWindowOutline(c.target, c.asked);
        EXPECT_EQ(outline.scale, c.expectedScale) << c.name;
        // The pixel size must agree with the reported scale: the 50 × 40 window at 2 gives 100 ×
        // 80, and the 200 × 100 window at 3 gives 600 × 300.
        EXPECT_EQ(outline.image.size(), (c.target.frame.size() * c.expectedScale).toSize())
            << c.name;
    }

    screen_->setWindowCaptureFails(kTarget, true);
    // A failed capture is reported as an error here, not as an empty outline; falling back to
    // radii is left to the caller.
    EXPECT_THROW(engine_.captureStandaloneWindowOutline(plain, 1), CaptureError);
}

// ----- Activation ------------------------------------------------------------------

TEST_F(CaptureEngineTest, ActivationRaisesTheWindowMatchingTheExpectedFrame) {
    screen_->addWindow(window(kTarget, QRectF(100, 100, 300, 200)), Qt::red);
    screen_->addWindow(window(11, QRectF(0, 0, 50, 50), kOwnPid), Qt::blue);
    screen_->setActiveWindow(11);
    const CapturableWindow target = window(kTarget, QRectF(100, 100, 300, 200));
    struct Case {
        double dx;
        bool raised;
    };
    // The expected frame is shifted sideways by the given points. A difference of 3.9 still counts
    // as the same window, while 4 does not, so the limit itself is excluded.
    for (const Case c : {Case{3.9, true}, Case{4, false}}) {
        auto screen = std::make_shared<FakeScreenService>();
        screen->addWindow(target, Qt::red);
        WindowActivator::activateBestEffort(*screen, target, target.frame.translated(c.dx, 0), 0);
        EXPECT_EQ(screen->raises().size(), c.raised ? 1u : 0u) << c.dx;
        // The application is activated in both cases; the frame match decides only whether the
        // window is raised as well.
        EXPECT_EQ(screen->activations().size(), 1u);
    }
    // An application that is already active is raised, not activated again.
    screen_->setActiveWindow(kTarget);
    // Without an expected frame there is nothing to compare, so the window is raised wherever it
    // is.
    WindowActivator::activateBestEffort(*screen_, target, std::nullopt, 5000);
    EXPECT_TRUE(screen_->activations().empty());
    EXPECT_EQ(screen_->raises().size(), 1u);
    // Without the grant nothing is raised.
    WindowActivator::activateBestEffort(*screen_, target, std::nullopt, 0, false);
    // The count is cumulative, so it is still the 1 from the call before.
    EXPECT_EQ(screen_->raises().size(), 1u);
}

// Activating the application brings its frontmost window forward; the target
// behind it comes up only when it may be raised.
TEST_F(CaptureEngineTest, ActivationWithoutTheGrantLeavesAWindowBehindItsSiblings) {
    const CapturableWindow target = window(kTarget, QRectF(100, 100, 300, 200));
    for (const bool mayRaise : {false, true}) {
        SCOPED_TRACE(mayRaise);
        auto screen = std::make_shared<FakeScreenService>();
        screen->addWindow(target, Qt::red);
        // Later windows are in front. Window 12 therefore covers the target's place as the
        // application's frontmost normal window, 13 lies above it on layer 3, and 11 belongs to
        // this process and is the active one.
        screen->addWindow(window(12, QRectF(0, 0, 50, 50), kOtherPid), Qt::green);
        screen->addWindow(window(13, QRectF(0, 0, 200, 20), kOtherPid, 3), Qt::green);
        screen->addWindow(window(11, QRectF(0, 0, 50, 50), kOwnPid), Qt::blue);
        screen->setActiveWindow(11);
        WindowActivator::activateBestEffort(*screen, target, std::nullopt, 0, mayRaise);
        // Activation brings up 12, not 13, although 13 is in front: a window on layer 3 does not
        // count as the application's frontmost one. The target appears only among the raises, and
        // only with the grant.
        EXPECT_EQ(screen->activations(), std::vector<std::uint32_t>{12});
        EXPECT_EQ(screen->raises(),
                  mayRaise ? std::vector<std::uint32_t>{kTarget} : std::vector<std::uint32_t>{});
    }
}

}  // namespace
}  // namespace klipta
