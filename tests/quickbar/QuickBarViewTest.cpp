/*
 * Drives the quick bar's real widgets, the top bar, the background drawer and the saved
 * screenshots gallery, and reads back their looks, tooltips and counts. Changes to the preferences
 * or the view model must show in the widgets, and clicks must be written back to them. The gallery
 * tests put a view over a StoreHarness, whose files are real but whose clock, watchers and
 * clipboard are fakes. Listing, decoding and copying finish later through the event loop, so these
 * tests wait for a condition or for the store's continuations before they count. A count that must
 * not grow is only meaningful after such a wait.
 */
#include <atomic>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QMutex>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "QuickBarTestSupport.h"
#include "quickbar/QuickBarBackgroundDrawerView.h"
#include "quickbar/QuickBarView.h"
#include "quickbar/SavedScreenshotsView.h"
#include "support/PendingContinuations.h"
#include "ui/PanelButtons.h"

namespace klipta {
namespace {

using test::StoreHarness;
using Item = QuickBarItem;

// The luminance of the grey whose sRGB value is `c`.
double luminanceOf(double c) {
    // Undoes the sRGB curve, which is a straight line near black and a power above it; 0.5 gives
    // about 0.214. For a grey the three components are equal and their weights add up to 1, so
    // this one value is already the luminance.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

TEST(QuickBarTopBarTest, FollowsTheSettingsAndTheModel) {
    test::TestPreferences settings;
    CapturePreferences& prefs = *settings.preferences;
    QuickBarViewModel model;
    QuickBarTopBar bar(prefs, model);
    // The button exists from the start and is only hidden, so the pointer stays valid when a
    // region is recorded later.
    EXPECT_TRUE(bar.button(Item::captureRepeatRegion)->isHidden());
    const QSize seven = QuickBarView::measureTopBar(prefs);
    EXPECT_EQ(seven, QSize(388, 56));
    prefs.recordLastRegionRect(QRectF(0, 0, 1280, 720));
    EXPECT_FALSE(bar.button(Item::captureRepeatRegion)->isHidden());
    EXPECT_EQ(bar.button(Item::captureRepeatRegion)->toolTip(),
              "复用上次尺寸 (1280 × 720) · 固定相框单击即拍 (↵)");
    // The eighth button makes the bar 42 points wider (388 + 42 = 430). The measure is taken from
    // the settings alone, without the bar above.
    EXPECT_EQ(QuickBarView::measureTopBar(prefs), QSize(430, 56));

    EXPECT_TRUE(bar.button(Item::captureWindow)->isFocusedLook());
    // An open drawer hides the focus look but does not move the focus: the model keeps
    // captureWindow, which is why the look comes back when the drawer closes at the end of this
    // test.
    model.setActiveDrawer(QuickBarDrawer::gallery);
    EXPECT_FALSE(bar.button(Item::captureWindow)->isFocusedLook())
        << "no focus while a drawer is open";
    EXPECT_TRUE(bar.button(Item::gallery)->isActiveLook());
    EXPECT_EQ(bar.button(Item::gallery)->toolTip(), "收起已保存截图 (Esc)");
    EXPECT_EQ(bar.button(Item::backgroundPicker)->toolTip(),
              "选择背景 · 当前：无背景 · 展开背景选择 (↵)");
    model.setActiveDrawer(QuickBarDrawer::background);
    prefs.setStyle(BackgroundStyle::solid);
    // This colour matches no preset, so the tooltip calls it custom.
    prefs.setColor(Rgb{0.31, 0.2, 0.1, 1});
    EXPECT_EQ(bar.button(Item::backgroundPicker)->toolTip(),
              "选择背景 · 当前：纯色 · 自定义 · 收起背景选择 (Esc)");
    EXPECT_TRUE(bar.button(Item::backgroundPicker)->isActiveLook());
    // The library is empty here, so the tooltip names the style without a picture.
    prefs.setStyle(BackgroundStyle::image);
    EXPECT_EQ(bar.button(Item::backgroundPicker)->toolTip(),
              "选择背景 · 当前：图片 · 收起背景选择 (Esc)");
    model.setActiveDrawer(std::nullopt);
    EXPECT_TRUE(bar.button(Item::captureWindow)->isFocusedLook()) << "the focus look returns";
}

TEST(QuickBarTopBarTest, TheFusionToggleDimsOnlyWithoutBackgroundAndFocus) {
    test::TestPreferences settings;
    CapturePreferences& prefs = *settings.preferences;
    QuickBarViewModel model;
    QuickBarTopBar bar(prefs, model);
    QuickBarIconButton* fusion = bar.button(Item::fusionToggle);
    prefs.setStyle(BackgroundStyle::none);
    prefs.setUseRealBackdropFusion(false);
    // Dimmed because all three hold: no background, fusion switched off and the focus elsewhere.
    // The next steps lift the focus condition and then the background one, each enough to bring
    // full opacity back.
    EXPECT_EQ(fusion->contentOpacity(), 0.6);
    model.setFocusedItem(Item::fusionToggle);
    EXPECT_EQ(fusion->contentOpacity(), 1.0);
    model.setFocusedItem(Item::captureWindow);
    prefs.setStyle(BackgroundStyle::gradient);
    EXPECT_EQ(fusion->contentOpacity(), 1.0);

    // Two clicks return the setting to where it was, each focusing the toggle.
    model.setFocusedItem(Item::captureRegion);
    // The focus was put on captureRegion first, so the check below can tell that the click itself
    // moved it to the toggle.
    fusion->click();
    EXPECT_TRUE(prefs.useRealBackdropFusion());
    EXPECT_EQ(model.focusedItem(), Item::fusionToggle);
    EXPECT_TRUE(fusion->isActiveLook());
    fusion->click();
    EXPECT_FALSE(prefs.useRealBackdropFusion());
}

TEST(QuickBarTopBarTest, KeepsTheNewerHoverWhenALeaveArrivesLate) {
    test::TestPreferences settings;
    QuickBarViewModel model;
    QuickBarTopBar bar(*settings.preferences, model);
    QuickBarIconButton* a = bar.button(Item::captureWindow);
    QuickBarIconButton* b = bar.button(Item::captureRegion);
    // The signals are emitted by hand to fix their order: the second button is entered before the
    // first one reports its leave, as can happen when the pointer moves quickly between
    // neighbours.
    Q_EMIT a->hoverChanged(true);
    Q_EMIT b->hoverChanged(true);
    // A leave clears the hover only if that button still holds it. Clearing it in any case would
    // leave the second button without its look under the pointer.
    Q_EMIT a->hoverChanged(false);
    EXPECT_EQ(bar.hoveredID(), "region");
    EXPECT_TRUE(b->isHoveredLook());
    EXPECT_FALSE(a->isHoveredLook());
    Q_EMIT b->hoverChanged(false);
    EXPECT_EQ(bar.hoveredID(), std::nullopt);
}

TEST(QuickBarTopBarTest, PicksTheSymbolColourOnASolidBackground) {
    const QColor white = QColor::fromRgbF(1, 1, 1, 0.95);
    const QColor black = QColor::fromRgbF(0, 0, 0, 0.85);
    EXPECT_EQ(solidPreviewForeground(Rgb{1, 1, 1, 1}), black);
    EXPECT_EQ(solidPreviewForeground(Rgb{0, 0, 0, 1}), white);
    // The grey whose luminance is 0.179 exactly still takes white.
    double lo = 0;
    double hi = 1;
    // Halves the range while keeping luminanceOf(lo) at or below 0.179 and luminanceOf(hi) above
    // it. Eighty halvings are more than a double can resolve, so the two end next to each other on
    // either side of the threshold.
    for (int i = 0; i < 80; ++i) {
        const double mid = (lo + hi) / 2;
        (luminanceOf(mid) > 0.179 ? hi : lo) = mid;
    }
    EXPECT_EQ(solidPreviewForeground(Rgb{lo, lo, lo, 1}), white);
    // The extra 1e-6 keeps the grey above the threshold even if the tested function rounds its sum
    // a little differently.
    EXPECT_EQ(solidPreviewForeground(Rgb{hi + 1e-6, hi + 1e-6, hi + 1e-6, 1}), black);
    // Each component is brought into 0 to 1 on its own: the NaN counts as 0, 2.0 as 1 and -1 as 0.
    EXPECT_EQ(solidPreviewForeground(Rgb{std::nan(""), 2.0, -1, 1}),
              solidPreviewForeground(Rgb{0, 1, 0, 1}))
        << "out-of-range components are clamped";
}

TEST(QuickBarBackgroundDrawerTest, LaysOutAtLeastThreeColumns) {
    struct Case {
        double width;
        int columns;
    };
    // Below the width for four columns the count stays at three, even at width 0, so code that
    // divides by it or moves by rows has a usable number.
    const Case cases[] = {{0, 3}, {100, 3}, {300, 3}, {400, 4}, {680, 8}};
    for (const Case& c : cases) {
        EXPECT_EQ(QuickBarBackgroundDrawerView::columnCount(c.width), c.columns) << c.width;
    }
    test::TestPreferences settings;
    QuickBarViewModel model;
    QuickBarBackgroundDrawerView drawer(*settings.preferences, model);
    drawer.resize(680, 340);
    drawer.show();
    // The drawer gets its real layout, and so its viewport width, only when events are processed.
    QApplication::processEvents();
    // The count comes from the viewport, which can be narrower than the 680 given to the drawer,
    // so the expected value is worked out from the viewport as well.
    EXPECT_EQ(model.backgroundGridColumnCount(),
              QuickBarBackgroundDrawerView::columnCount(drawer.scrollArea()->viewport()->width()));
    drawer.resize(400, 340);
    QApplication::processEvents();
    EXPECT_EQ(model.backgroundGridColumnCount(),
              QuickBarBackgroundDrawerView::columnCount(drawer.scrollArea()->viewport()->width()));
}

TEST(QuickBarBackgroundDrawerTest, MarksTheSelectedCardAndWritesAClick) {
    test::TestPreferences settings;
    CapturePreferences& prefs = *settings.preferences;
    QuickBarViewModel model;
    QuickBarBackgroundDrawerView drawer(prefs, model);
    EXPECT_EQ(drawer.cards().size(), 9);
    QList<BackgroundImageItem> pictures;
    for (int i = 0; i < 10; ++i) {
        pictures.append(
            {QUuid::createUuid(), QStringLiteral("%1.png").arg(i), QStringLiteral("图 %1").arg(i)});
    }
    // The cards are rebuilt during this call: the count below is read without running the event
    // loop.
    prefs.setBackgroundImages(pictures);
    EXPECT_EQ(drawer.cards().size(), 19);

    // Asks the drawer for its cards on each call instead of keeping a list, since a change of the
    // library may replace them.
    auto selected = [&] {
        QStringList ids;
        for (BackgroundCard* card : drawer.cards()) {
            if (card->isSelectedLook()) {
                ids << card->item().id();
            }
        }
        return ids;
    };
    prefs.setStyle(BackgroundStyle::solid);
    prefs.setColor(Rgb{0.31, 0.2, 0.1, 1});
    EXPECT_TRUE(selected().isEmpty()) << "a custom colour marks no card";
    EXPECT_EQ(drawer.selectionBadge()->toolTip(), "纯色 · 自定义");

    prefs.setStyle(BackgroundStyle::image);
    // The badge and the cards differ on purpose here. The badge names the picture that would be
    // used, the first of the library, while a card is marked only for an id that is really stored.
    prefs.setSelectedImageID(std::nullopt);
    EXPECT_TRUE(selected().isEmpty()) << "only the picture the settings name is marked";
    EXPECT_EQ(drawer.selectionBadge()->toolTip(), "图片 · 图 0");

    // Index 6 is the second gradient: one "none" card, four solids, then the gradients from index
    // 5.
    BackgroundCard* ocean = drawer.cards()[6];
    ASSERT_EQ(ocean->item(), BackgroundChoiceItem::gradient(GradientPreset::ocean));
    EXPECT_EQ(ocean->toolTip(), "渐变 · 海湾");
    // The click has three effects, checked in turn: the settings change, the mark moves to this
    // card, and the card takes the focus look.
    ocean->click();
    EXPECT_EQ(prefs.style(), BackgroundStyle::gradient);
    EXPECT_EQ(prefs.gradient(), GradientPreset::ocean);
    EXPECT_EQ(selected(), QStringList{"bg.grad.海湾"});
    EXPECT_TRUE(ocean->isFocusedLook());
}

TEST(QuickBarBackgroundDrawerTest, DimsThePaddingWithoutABackground) {
    test::TestPreferences settings;
    CapturePreferences& prefs = *settings.preferences;
    QuickBarViewModel model;
    QuickBarBackgroundDrawerView drawer(prefs, model);
    // Padding has no effect without a background, so the row is disabled and its tooltip says what
    // to do first.
    prefs.setStyle(BackgroundStyle::none);
    EXPECT_FALSE(drawer.paddingRow()->isEnabled());
    EXPECT_EQ(drawer.paddingRow()->toolTip(), "选择背景后可调整四周留白");
    EXPECT_EQ(drawer.statusLabel()->text(), "无背景");
    prefs.setStyle(BackgroundStyle::gradient);
    EXPECT_TRUE(drawer.paddingRow()->isEnabled());
    EXPECT_EQ(drawer.paddingRow()->toolTip(), "调整截图与背景边缘的距离");
    EXPECT_EQ(drawer.statusLabel()->text(), "普通拼贴");
    prefs.setUseRealBackdropFusion(true);
    EXPECT_EQ(drawer.statusLabel()->text(), "玻璃融合");

    // The slider counts steps, not points: 5 × 8 = 40.
    drawer.paddingSlider()->setValue(5);
    EXPECT_EQ(prefs.padding(), 40) << "steps of 8 points";
}

TEST(QuickBarBackgroundDrawerTest, DropsTheArrowHintWhenTheFooterIsNarrow) {
    test::TestPreferences settings;
    QuickBarViewModel model;
    QWidget window;
    // The drawer is a child whose geometry the test sets itself, so it can shrink to 250 while the
    // window stays at 540.
    window.resize(540, 340);
    QuickBarBackgroundDrawerView drawer(*settings.preferences, model, &window);
    drawer.setGeometry(0, 0, 540, 340);
    window.show();
    // isVisible is true only once the window is shown as well, so the hint can be checked only
    // from here on.
    QApplication::processEvents();
    EXPECT_TRUE(drawer.navigationHint()->isVisible());
    drawer.setGeometry(0, 0, 250, 340);
    QApplication::processEvents();
    EXPECT_FALSE(drawer.navigationHint()->isVisible());
}

// The gallery over a harness store with `count` screenshots listed.
struct GalleryFixture {
    // Writes the files and lists them before the view exists, so the view opens on a filled store.
    // The pictures are plain red, which the drawing test looks for.
    explicit GalleryFixture(int count) {
        for (int i = 0; i < count; ++i) {
            test::writeFile(h.saveFolder() + QStringLiteral("/Klipta-%1.png").arg(i),
                            test::pngBytes(400, 250, Qt::red));
        }
        h.refreshAndSettle();
        // Inside a window, as the quick bar places it: at any size given.
        view = new SavedScreenshotsView(*h.store, h.preferences(), &window);
        // Counts the requests instead of acting on them; nothing is closed, so a test can go on
        // after a copy that asks for it.
        QObject::connect(view, &SavedScreenshotsView::closeRequested, [this] { ++closes; });
        QObject::connect(view, &SavedScreenshotsView::settingsRequested, [this] { ++settings; });
        resize(680);
    }
    // There is no layout between the window and the view, so both have to be given the new size.
    void resize(int width) {
        window.resize(width, 396);
        view->setGeometry(0, 0, width, 396);
    }
    int writes() const { return static_cast<int>(h.pasteboard.writes.size()); }

    // Declared before the window, which owns the view: members are destroyed in reverse, so the
    // view is gone before the store it refers to.
    StoreHarness h;
    int closes = 0;
    int settings = 0;
    QWidget window;
    SavedScreenshotsView* view = nullptr;
};

TEST(SavedScreenshotsViewTest, ColumnsFollowTheWidth) {
    struct Case {
        double width;
        int columns;
    };
    // The pairs around 486 and 642 pin the exact widths at which the third and the fourth column
    // appear, 156 apart. Two columns are the least, even at width 0.
    const Case cases[] = {{0, 2}, {480, 2}, {485, 2}, {486, 3}, {641, 3}, {642, 4}};
    for (const Case& c : cases) {
        EXPECT_EQ(SavedScreenshotGridView::columnCount(c.width), c.columns) << c.width;
    }
    GalleryFixture f(3);
    f.window.show();
    QApplication::processEvents();
    // The viewport is slightly narrower than 680 but still at least 642, hence four columns.
    EXPECT_EQ(f.h.store->gridColumnCount(), 4) << "the grid writes its count into the store";
}

// The store learns how many cards an opening grid shows, so that it can
// start their decodes with its listing: the cards the grid really shows at its
// final size, and nothing while the drawer still grows.
TEST(SavedScreenshotsViewTest, TellsTheStoreHowManyCardsItShowsOnceItsWidthIsFinal) {
    struct Case {
        QSize size;
        int cards;
    };
    // Cells of 165 × 107 at 680 wide (four columns), 141 × 92 at 300 (two);
    // the viewport is the grid less 4 points.
    const Case cases[] = {{{680, 396}, 16}, {{680, 111}, 4}, {{680, 112}, 8},
                          {{680, 4}, 0},    {{0, 396}, 0},   {{300, 1000}, 22}};
    // Rows are rounded up, since a row cut off at the bottom is still seen. At 680 × 396, 392 /
    // 107 makes 4 rows of four, 16 cards. A height of 111 leaves 107, exactly one row, and 112
    // starts a second. At 300 × 1000, 996 / 92 makes 11 rows of two, 22 cards.
    for (const Case& c : cases) {
        EXPECT_EQ(SavedScreenshotGridView::cardsInView(c.size), c.cards)
            << c.size.width() << "×" << c.size.height();
    }

    GalleryFixture f(40);
    // An hour never passes in a test, so the width cannot settle by itself and the grid stays in
    // its growing state until told otherwise.
    f.view->grid()->setSettleInterval(std::chrono::hours(1));
    f.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window));
    QApplication::processEvents();
    EXPECT_EQ(f.h.store->firstScreenCards(), 0) << "told nothing while the width may change";
    f.view->grid()->setWidthChanging(false);
    // Lays the items out now; visualRect below depends on an up-to-date layout.
    f.view->grid()->doItemsLayout();
    int inView = 0;
    for (int row = 0; row < f.view->grid()->model()->rowCount(); ++row) {
        const QModelIndex index = f.view->grid()->model()->index(row, 0);
        // Adds 1 for a card that touches the viewport at all, so cards cut off at the edge count
        // too, as they do in cardsInView.
        inView += f.view->grid()->visualRect(index).intersects(f.view->grid()->viewport()->rect());
    }
    // More than one row of four must be in view, or the comparison that follows would prove
    // little.
    EXPECT_GT(inView, 4);
    EXPECT_EQ(f.h.store->firstScreenCards(), inView);
    // After the width has been declared final, a new size reaches the store with the next events,
    // without waiting for the settle interval.
    f.resize(300);
    QApplication::processEvents();
    EXPECT_EQ(f.h.store->firstScreenCards(),
              SavedScreenshotGridView::cardsInView(f.view->content()->size()));
}

TEST(SavedScreenshotsViewTest, OnlyCardsInViewAskForThumbnails) {
    std::atomic<int> decodes{0};
    auto loader = std::make_shared<ThumbnailLoader>(
        2,
        [&](const QByteArray&, int) {
            ++decodes;
            QImage image(2, 2, QImage::Format_RGB32);
            image.fill(Qt::green);
            return image;
        },
        0);
    StoreHarness h(StoreHarness::withLoader(loader));
    for (int i = 0; i < 300; ++i) {
        // The files can be empty because the loader above never opens them. Numbers are padded to
        // three digits, so 7 becomes 007.
        test::writeFile(h.saveFolder() + QStringLiteral("/Klipta-%1.png").arg(i, 3, 10, QChar('0')),
                        {});
    }
    h.refreshAndSettle();
    QWidget window;
    auto* view = new SavedScreenshotsView(*h.store, h.preferences(), &window);
    window.resize(680, 396);
    view->setGeometry(0, 0, 680, 396);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The cards in view ask in one paint once the grid has settled; then
    // every load asked for comes back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return decodes > 0; }, 10000));
    // The upper limit below needs this wait: checked earlier, it could pass while further requests
    // were still on their way.
    ASSERT_TRUE(test::waitForContinuations(*h.store));
    // Four columns of a few rows; a grid laid out before it had its size
    // would take all 300 cards for visible.
    EXPECT_GT(decodes, 0);
    // 24 cards are six rows of four, a little more than fit at this size and far fewer than the
    // 300 listed.
    EXPECT_LE(decodes, 24);
}

// The drawer grows to its width: a narrower, taller grid on the way shows
// cards the final one does not, and those must not be read (a reopened
// gallery would read them again each time, its cache never holding them).
TEST(SavedScreenshotsViewTest, OnlyCardsInViewAtTheSettledWidthAskForThumbnails) {
    // The loader's function fills the set while the test reads it, so both sides take the lock.
    QMutex mutex;
    QSet<QByteArray> decoded;
    auto loader = std::make_shared<ThumbnailLoader>(
        2,
        [&](const QByteArray& path, int) {
            QMutexLocker lock(&mutex);
            decoded.insert(path);
            QImage image(2, 2, QImage::Format_RGB32);
            image.fill(Qt::green);
            return image;
        },
        0);
    StoreHarness h(StoreHarness::withLoader(loader));
    for (int i = 0; i < 60; ++i) {
        test::writeFile(h.saveFolder() + QStringLiteral("/Klipta-%1.png").arg(i, 3, 10, QChar('0')),
                        {});
    }
    h.refreshAndSettle();
    QWidget window;
    auto* view = new SavedScreenshotsView(*h.store, h.preferences(), &window);
    auto* grid = view->findChild<SavedScreenshotGridView*>();
    ASSERT_NE(grid, nullptr);
    // Narrow and tall while the drawer grows (its width never settles
    // there), then at the final size.
    grid->setSettleInterval(std::chrono::hours(1));
    window.resize(300, 1000);
    view->setGeometry(0, 0, 300, 1000);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    // Makes sure that the narrow layout really happened; otherwise the test would pass without
    // having been through the growing state.
    ASSERT_EQ(grid->columns(), 2);
    // With a zero interval the width given next can settle within the wait below.
    grid->setSettleInterval(std::chrono::milliseconds(0));
    window.resize(680, 250);
    view->setGeometry(0, 0, 680, 250);

    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->isSettled(); }, 5000));
    grid->doItemsLayout();
    QSet<QByteArray> inView;
    for (int row = 0; row < grid->model()->rowCount(); ++row) {
        if (grid->visualRect(grid->model()->index(row, 0)).intersects(grid->viewport()->rect())) {
            // Rows of the grid's model and items of the store are in the same order, so a row
            // number leads straight to the path.
            inView.insert(h.store->items().at(row).path);
        }
    }
    ASSERT_FALSE(inView.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QMutexLocker lock(&mutex);
            // True once every card in view has been decoded, even if others were too. Extra
            // decodes are caught by the equality at the end, after all requests have ended.
            return decoded.contains(inView);
        },
        5000));
    // Requests made on the way would still be decoding: wait for them too.
    ASSERT_TRUE(test::waitForContinuations(*h.store));
    QMutexLocker lock(&mutex);
    EXPECT_EQ(decoded, inView);
}

// Opened again, the drawer grows before its width settles: the cards show
// at once the thumbnails kept compressed, and read no file while it grows.
TEST(SavedScreenshotsViewTest, AGrowingGridShowsTheKeptThumbnailsAtOnce) {
    std::atomic<int> decodes{0};
    StoreHarness h(StoreHarness::withLoader(test::countingLoader(decodes)));
    for (int i = 0; i < 60; ++i) {
        test::writeFile(h.saveFolder() + QStringLiteral("/Klipta-%1.png").arg(i, 3, 10, QChar('0')),
                        test::pngBytes(40, 25, Qt::red));
    }
    h.refreshAndSettle();
    QWidget window;
    // Opens a gallery as a drawer would, either at its final width or still growing. The settle
    // interval and the state are set before any size is given, so no layout runs under other
    // rules, and with an hour to settle `widthChanging` alone decides.
    auto open = [&](QSize size, bool widthChanging) {
        auto* view = new SavedScreenshotsView(*h.store, h.preferences(), &window);
        view->grid()->setSettleInterval(std::chrono::hours(1));
        view->grid()->setWidthChanging(widthChanging);
        window.resize(size);
        view->setGeometry(QRect(QPoint(), size));
        view->show();
        return view;
    };
    SavedScreenshotsView* view = open(QSize(680, 250), false);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.store->thumbnails().isEmpty(); }, 10000));
    // The wait before this one ends with the first thumbnail. The remaining loads must finish as
    // well, or `kept` and `read` would be taken too early.
    ASSERT_TRUE(test::waitForContinuations(*h.store));
    const QList<QString> kept = h.store->thumbnails().keys();
    const int read = decodes;

    // Closes the gallery and opens it again over the same store. The loader belongs to the store
    // and not to the view, so the compressed thumbnails it kept outlive the deleted view.
    h.store->stopObserving();
    delete view;
    h.store->refresh();
    view = open(QSize(300, 1000), true);
    QApplication::processEvents();
    // Guards the point of the test: in a settled grid, reading files would be allowed.
    ASSERT_FALSE(view->grid()->isSettled());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return h.store->thumbnails().size() == kept.size(); }, 10000));
    ASSERT_TRUE(test::waitForContinuations(*h.store));
    EXPECT_EQ(decodes, read) << "no file read while the grid grows";
    // Equal counts do not prove equal thumbnails, so each id is looked for.
    for (const QString& id : kept) {
        EXPECT_TRUE(h.store->thumbnails().contains(id)) << qPrintable(id);
    }
    // Lets the listing started by the refresh end before the harness is destroyed.
    ASSERT_TRUE(h.settle());
}

TEST(SavedScreenshotsViewTest, ACardDraggedOutIsItsFile) {
    SavedScreenshotItem item;
    // The path is held as raw bytes, with a space and non-ASCII bytes in it. Both have to be
    // escaped in a URL, and toLocalFile must give back the same name.
    item.path = QByteArrayLiteral("/home/u/Downloads/Klipta/Klipta-2025-03-01 10 \xe5\x9b\xbe.png");
    std::unique_ptr<QMimeData> data(SavedScreenshotGridView::dragData(item));
    ASSERT_EQ(data->urls().size(), 1);
    EXPECT_EQ(data->urls()[0].toLocalFile(), QString::fromUtf8(item.path));
    EXPECT_TRUE(data->hasFormat("text/uri-list"));
}

TEST(SavedScreenshotsViewTest, ATapSelectsAndADoubleTapCopiesOnce) {
    GalleryFixture f(2);
    // The view asks to be closed only after a copy, so `closes` doubles as the sign that the copy
    // has ended.
    f.h.preferences().setAutoCloseAfterCopy(true);
    const SavedScreenshotItem a = f.h.store->items()[0];
    const SavedScreenshotItem b = f.h.store->items()[1];
    const int interval = QApplication::doubleClickInterval();

    f.view->handleCellTap(b, 1, 1000);
    EXPECT_EQ(f.h.store->selectedID(), b.id);
    // The second tap comes exactly one interval after the first, which still counts: the limit is
    // inclusive.
    f.view->handleCellTap(b, 1, 1000 + interval);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.closes == 1; }, 10000)) << "copied, then closed";
    EXPECT_EQ(f.writes(), 1);
    // Only 10 ms after the second tap, yet no copy: a completed double tap is used up, and the
    // third tap starts a new pair.
    f.view->handleCellTap(b, 1, 1000 + interval + 10);
    ASSERT_TRUE(test::waitForContinuations(*f.h.store)) << "any copy it started has ended";
    EXPECT_EQ(f.writes(), 1) << "a third click only selects";

    // The two taps are 10 ms apart, well within the interval, so only the change of card keeps
    // them from being a pair. The selection still follows the last tap.
    f.view->handleCellTap(a, 1, 5000);
    f.view->handleCellTap(b, 1, 5010);
    ASSERT_TRUE(test::waitForContinuations(*f.h.store));
    EXPECT_EQ(f.writes(), 1) << "a click on another card completes no double click";
    EXPECT_EQ(f.h.store->selectedID(), b.id);

    // A click count of 2 copies by itself. The time given, ten intervals later, would be too late
    // for two single taps.
    f.view->handleCellTap(b, 2, 5010 + 10 * interval);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.writes() == 2; }, 10000))
        << "the toolkit's double click counts whatever the time";
}

TEST(SavedScreenshotsViewTest, KeepsTheNewerHoverWhenALeaveArrivesLate) {
    GalleryFixture f(2);
    f.view->setHover("cell-a", true);
    f.view->setHover("cell-b", true);
    f.view->setHover("cell-a", false);
    EXPECT_EQ(f.view->hoveredID(), "cell-b");
    // Cards and the other controls share a single hover, so the late leave of a card must not
    // clear the hover of "dir" either.
    f.view->setHover("dir", true);
    f.view->setHover("cell-b", false);
    EXPECT_EQ(f.view->hoveredID(), "dir");
}

TEST(SavedScreenshotsViewTest, ShowsTheEmptyStateForTheSourceShown) {
    GalleryFixture f(0);
    ASSERT_TRUE(f.h.store->items().isEmpty());
    EXPECT_EQ(f.view->content()->currentWidget(), f.view->emptyState());
    EXPECT_EQ(f.view->emptyTitle()->text(), "还没有已保存的截图");
    // These buttons act on the selected screenshot, and an empty list has none. Collapsing needs
    // no selection and stays available.
    for (QAbstractButton* button : f.view->selectionButtons()) {
        EXPECT_FALSE(button->isEnabled());
    }
    EXPECT_TRUE(f.view->collapseButton()->isEnabled());
    EXPECT_EQ(f.view->footerPlaceholder()->text(), "暂无截图");

    // The loading page is checked before any event is processed, so the switch has to show it at
    // once and not when the listing starts to report.
    f.h.store->setSource(SavedScreenshotSource::agents);
    EXPECT_EQ(f.view->content()->currentIndex(), 0) << "loading: the progress indicator";
    EXPECT_EQ(f.view->footerPlaceholder()->text(), "正在读取截图…");
    // Only after the listing ends can the view tell an empty folder from one still being read, and
    // choose the text for this source.
    ASSERT_TRUE(f.h.settle());
    EXPECT_EQ(f.view->emptyTitle()->text(), "还没有 Agent 截图");
    EXPECT_TRUE(f.view->emptyMessage()->text().startsWith(
        "Agent 目录 " + f.h.store->displayCurrentDirectoryPath() + " 中暂无截图。"));
}

TEST(SavedScreenshotsViewTest, TheFooterDropsTheTimeThenTheSize) {
    GalleryFixture f(1);
    f.window.show();
    QApplication::processEvents();
    for (QAbstractButton* button : f.view->selectionButtons()) {
        EXPECT_TRUE(button->isEnabled());
    }
    EXPECT_TRUE(f.view->footerTime()->isVisible());
    EXPECT_TRUE(f.view->footerSize()->isVisible());
    EXPECT_TRUE(f.view->footerDimensions()->isVisible());

    const int full = f.view->footerRow()->width();
    f.resize(300);
    QApplication::processEvents();
    // Confirms that the row really became narrower; if it had not, the missing time would have
    // another cause.
    ASSERT_LT(f.view->footerRow()->width(), full);
    EXPECT_FALSE(f.view->footerTime()->isVisible());
    // At 300 the time has already gone; at 230 the file size goes too, and the dimensions are the
    // last to remain.
    f.resize(230);
    QApplication::processEvents();
    EXPECT_FALSE(f.view->footerTime()->isVisible());
    EXPECT_FALSE(f.view->footerSize()->isVisible());
    EXPECT_TRUE(f.view->footerDimensions()->isVisible()) << "the dimensions stay";
}

TEST(SavedScreenshotsViewTest, DrawsEachThumbnailOnceLoaded) {
    GalleryFixture f(5);
    f.window.show();
    QApplication::processEvents();
    // All five cards fit into the view at this size, so each of them requests its thumbnail.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.h.store->thumbnails().size() == 5; }, 10000))
        << "the cards in view asked for them";
    const QImage shot = f.view->grab().toImage();
    for (int i = 0; i < 5; ++i) {
        const QRect cell = f.view->grid()->visualRect(f.view->listModel()->index(i));
        // The cell's rectangle is in viewport coordinates, but the picture was taken of the whole
        // view, so the point has to be mapped.
        const QPoint centre = f.view->grid()->viewport()->mapTo(f.view, cell.center());
        // The grabbed picture is in device pixels: at a ratio of 2 the point (100, 60) is found at
        // (200, 120).
        EXPECT_EQ(shot.pixelColor(centre * shot.devicePixelRatio()), QColor(Qt::red)) << i;
    }
}

TEST(SavedScreenshotListModelTest, ChangesOnlyTheRowsThatDiffer) {
    StoreHarness h;
    for (int i = 0; i < 3; ++i) {
        test::writeFile(h.saveFolder() + QStringLiteral("/Klipta-%1.png").arg(i), {});
    }
    h.refreshAndSettle();
    SavedScreenshotListModel model(*h.store);
    ASSERT_EQ(model.rowCount(), 3);
    int inserted = 0;
    int removed = 0;
    int resets = 0;
    // `first` and `last` are both included, so a change of one row adds last - first + 1 = 1.
    QObject::connect(
        &model, &QAbstractItemModel::rowsInserted,
        [&](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex&, int first, int last) { removed += last - first + 1; });
    // A reset would also give the right rows in the end, but a view on the model would lose its
    // state, so the count must stay at zero.
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });

    test::writeFile(h.saveFolder() + "/Klipta-new.png", {});
    h.refreshAndSettle();
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(removed, 0);
    // Four items are listed at this point; removing the third shows that a row inside the list
    // goes without its neighbours being replaced.
    QFile::remove(h.store->items()[2].path);
    h.refreshAndSettle();
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(resets, 0);
    ASSERT_EQ(model.rowCount(), 3);
    // After one insert and one removal, each row must still match the store, which the counts
    // alone cannot show.
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(model.itemAt(row)->id, h.store->items()[row].id);
    }
}

TEST(SavedScreenshotListModelTest, TakesAListAtOnceAndItsLateSizesInOneChange) {
    StoreHarness h;
    // Three rows more than get their sizes with the first list, so exactly the last three have to
    // wait for theirs.
    const int count = static_cast<int>(SavedScreenshotStore::kFirstSizedRows) + 3;
    for (int i = 0; i < count; ++i) {
        test::writeFile(h.saveFolder() + QStringLiteral("/Klipta-%1.png").arg(i, 2, 10, QChar('0')),
                        test::pngBytes(4, 3));
    }
    // Created before the listing, the model starts empty, and the whole first list must reach it
    // as a single insert.
    SavedScreenshotListModel model(*h.store);
    QList<std::pair<int, int>> inserted;
    QList<std::pair<int, int>> changed;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) {
                         inserted.append({first, last});
                     });
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                         // An empty role list means that the whole row changed; changes that name
                         // their roles are left out.
                         if (roles.isEmpty()) {  // not the selection's mark
                             changed.append({from.row(), to.row()});
                         }
                     });
    h.refreshAndSettle();
    // One entry covers all rows. Row-by-row inserts would add `count` entries and make an attached
    // view lay itself out again and again.
    EXPECT_EQ(inserted, (QList<std::pair<int, int>>{{0, count - 1}}));
    // The sizes of the rows past the first ones arrive with a second list.
    EXPECT_EQ(changed, (QList<std::pair<int, int>>{{count - 3, count - 1}}));
    ASSERT_EQ(model.rowCount(), count);
    // The last row is one of those whose size came late, so this shows that the second list
    // reached the model's items and not just its signals.
    EXPECT_EQ(model.itemAt(count - 1)->pixelSize, QSizeF(4, 3));
}

}  // namespace
}  // namespace klipta
