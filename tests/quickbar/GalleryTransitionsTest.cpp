// The gallery's hover, selection and list animations, and how the switches
// for interface animations and for less motion govern them.

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include "QuickBarTestSupport.h"
#include "core/Animations.h"
#include "quickbar/GalleryTransitions.h"
#include "quickbar/SavedScreenshotsView.h"
#include "ui/ColorTokens.h"

namespace klipta {
namespace {

// Animations on (the tests' default is off), motion as the case asks;
// restored afterwards.
class Motion {
public:
    Motion(bool animated, bool reduce) {
        animations::setEnabled(animated);
        appearance::setReduceMotion(reduce);
    }
    ~Motion() {
        animations::setEnabled(false);
        appearance::setReduceMotion(false);
    }
};

bool eventually(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 5000);
}

TEST(GalleryTransitionsTest, HoverAndSelectionFadeOverTheirAnimations) {
    Motion motion(true, false);
    GalleryTransitions t;
    t.setSelected("cell", QStringLiteral("cell-a"), false);
    EXPECT_EQ(t.selection("cell-a"), 1) << "the state a view opens in is not animated";

    t.setHovered(QStringLiteral("cell-b"));
    t.setSelected("cell", QStringLiteral("cell-b"));
    EXPECT_LT(t.hover("cell-b"), 1);
    EXPECT_LT(t.selection("cell-b"), 1);
    EXPECT_GT(t.selection("cell-a"), 0);
    ASSERT_TRUE(eventually([&] { return t.hover("cell-b") == 1 && t.selection("cell-b") == 1; }));
    EXPECT_EQ(t.selection("cell-a"), 0);

    // Straight on to a neighbour: the old hover fades out as the new fades in.
    t.setHovered(QStringLiteral("source-Agents"));
    EXPECT_GT(t.hover("cell-b"), 0);
    ASSERT_TRUE(eventually([&] { return t.hover("source-Agents") == 1; }));
    EXPECT_EQ(t.hover("cell-b"), 0);
    EXPECT_EQ(t.selection("cell-b"), 1) << "groups are apart";
}

TEST(GalleryTransitionsTest, ListChangesSlideAndFadeUnlessMotionIsReduced) {
    struct Case {
        const char* name;
        bool animated;
        bool reduce;
        // Right after the change: whether "b" is still on its way, and whether
        // the new and the leaving cards are part way.
        bool slides;
        bool fades;
    };
    const Case cases[] = {
        {"animated", true, false, true, true},
        {"less motion", true, true, false, true},
        {"animations off", false, false, false, false},
    };
    const QSizeF cell(156, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Motion motion(c.animated, c.reduce);
        GalleryTransitions t;
        // "new" arrives on top, "c" leaves: "a" and "b" move one place on.
        t.listChanged({"a", "b", "c"}, {"new", "a", "b"}, 2, cell);
        EXPECT_EQ(t.offset("b") != QPointF(), c.slides);
        if (c.slides) {
            // From the end of the first row to the start of the second.
            EXPECT_EQ(t.offset("b"), QPointF(156, -100));
        }
        EXPECT_EQ(t.appearance("new") < 1, c.fades);
        EXPECT_EQ(t.appearance("a"), 1);
        EXPECT_EQ(t.leavingOpacity() > 0, c.fades);
        if (c.fades) {
            ASSERT_EQ(t.leaving().size(), 1);
            EXPECT_EQ(t.leaving()[0], QRectF(QPointF(0, 100), cell)) << "where c was";
        }
        ASSERT_TRUE(eventually([&] {
            return t.offset("b") == QPointF() && t.appearance("new") == 1 &&
                   t.leavingOpacity() == 0;
        }));
    }
}

TEST(GalleryTransitionsTest, AGridThatShowedNothingAppearsWithItsList) {
    Motion motion(true, false);
    test::StoreHarness h;
    h.refreshAndSettle();  // an empty folder
    QWidget window;
    auto* view = new SavedScreenshotsView(*h.store, h.preferences(), &window);
    window.resize(680, 396);
    view->setGeometry(0, 0, 680, 396);
    for (int i = 0; i < 3; ++i) {
        test::writeFile(h.saveFolder() + QStringLiteral("/Klipta-%1.png").arg(i), {});
    }
    h.refreshAndSettle();
    ASSERT_EQ(h.store->items().size(), 3);
    for (const SavedScreenshotItem& item : h.store->items()) {
        EXPECT_EQ(view->transitions().appearance(item.id), 1) << qPrintable(item.fileName);
    }

    test::writeFile(h.saveFolder() + "/Klipta-new.png", {});
    h.refreshAndSettle();
    ASSERT_EQ(h.store->items().size(), 4);
    const QString arrived = QFile::decodeName(h.store->items()[0].path);
    const QString id = h.store->items()[0].id;
    EXPECT_TRUE(arrived.endsWith("Klipta-new.png"));
    EXPECT_LT(view->transitions().appearance(id), 1) << "a card arriving in a shown list fades in";
}

TEST(GalleryTransitionsTest, ANewlySelectedCardGrowsItsBorder) {
    Motion motion(true, false);
    test::StoreHarness h;
    for (int i = 0; i < 2; ++i) {
        test::writeFile(h.saveFolder() + QStringLiteral("/Klipta-%1.png").arg(i),
                        test::pngBytes(400, 250, Qt::darkGray));
    }
    h.refreshAndSettle();
    QWidget window;
    auto* view = new SavedScreenshotsView(*h.store, h.preferences(), &window);
    window.resize(680, 396);
    view->setGeometry(0, 0, 680, 396);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const QRect cell = view->grid()->visualRect(view->listModel()->index(1));
    const QRectF card = SavedScreenshotCardDelegate::cardRect(QRectF(cell));
    // On the selection border's left edge, half way down.
    const QPoint edge(static_cast<int>(card.left()) + 1, static_cast<int>(card.center().y()));
    auto borderPixel = [&] { return view->grid()->viewport()->grab().toImage().pixelColor(edge); };
    const QColor ring = AppSurfaceStyle::focusRingColor();
    ASSERT_NE(borderPixel(), ring) << "not selected yet";

    h.store->setSelectedID(h.store->items()[1].id);
    QApplication::processEvents();
    EXPECT_NE(borderPixel(), ring) << "the border grows in, not at once";
    EXPECT_TRUE(eventually([&] { return borderPixel() == ring; }));
}

}  // namespace
}  // namespace klipta
