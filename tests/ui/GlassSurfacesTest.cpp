/*
 * Tests the translucent surfaces of the interface: the glass panel and its mask, the status toast,
 * the panel footer and the drawer that opens below a header. Pure geometry and colour functions
 * are checked with numbers worked out by hand, while widgets are really shown and then asked for
 * their geometry, mask and palette. The widget tests assume that no compositor is running, so a
 * panel window is opaque and cut to shape by a mask. Animations are switched on for the one test
 * that watches the toast fade.
 */
#include <cmath>

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "core/Animations.h"
#include "ui/ExpandableGlassDrawer.h"
#include "ui/FloatingStatusToast.h"
#include "ui/GlassPanel.h"
#include "ui/PanelFooter.h"
#include "ui/WindowDragArea.h"

namespace klipta {
namespace {

// Renders the widget into an image of its own, with no need to read the screen. The fixed format
// keeps an alpha channel, so that opacity can be tested.
QImage grab(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Off X11 no compositing manager can run, so a panel window is opaque and
// cut to its rounded shape.
TEST(GlassPanelTest, WithoutACompositorAWindowIsOpaqueAndMaskedToItsCorners) {
    GlassPanel panel(18);
    panel.resize(200, 120);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_FALSE(panel.isTranslucent());
    EXPECT_FALSE(panel.testAttribute(Qt::WA_TranslucentBackground));
    const QRegion mask = panel.mask();
    // An empty region means that no mask is set, and such a window would be a full rectangle.
    ASSERT_FALSE(mask.isEmpty());
    // The arc of the top-left corner has its centre at (18, 18). The middle of pixel (1, 1) is
    // about 23 away from it, beyond the radius of 18, so it is cut off; (198, 118) is its mirror
    // image at the opposite corner. The points after these lie in the middle and along the
    // straight edges, where nothing may be missing.
    EXPECT_FALSE(mask.contains(QPoint(1, 1)));
    EXPECT_FALSE(mask.contains(QPoint(198, 118)));
    EXPECT_TRUE(mask.contains(QPoint(100, 60)));
    EXPECT_TRUE(mask.contains(QPoint(100, 1)));
    EXPECT_TRUE(mask.contains(QPoint(18, 60)));

    // The fill is opaque all through.
    const QImage image = grab(panel);
    EXPECT_EQ(image.pixelColor(100, 60).alpha(), 255);

    // A new radius cuts new corners.
    panel.setCornerRadius(4);
    // Tells the two radii apart. With 18 this pixel is about 20.5 from the arc's centre and
    // outside; with 4 it is 0.7 from the new centre and inside. The mask has to be renewed by the
    // setter, as no resize follows.
    EXPECT_TRUE(panel.mask().contains(QPoint(3, 3)));
}

TEST(GlassPanelTest, TheMaskFollowsTheCornerArcsToTheNearestPixel) {
    for (qreal radius : {4.0, 12.0, 18.0, 30.0}) {
        const QRegion mask = glass::roundedRegion(QRectF(0, 0, 100, 60), radius);
        const QPointF centre(radius, radius);  // of the top-left arc
        // Covers the square that holds the arc, from the corner to the arc's centre. Beyond it the
        // outline is straight.
        for (int y = 0; y < static_cast<int>(radius); ++y) {
            for (int x = 0; x < static_cast<int>(radius); ++x) {
                // A pixel is judged by its middle, hence the half.
                const QPointF pixel(x + 0.5, y + 0.5);
                const qreal d = std::hypot(pixel.x() - centre.x(), pixel.y() - centre.y());
                // Pixels within one of the arc are left open, because either answer is a fair
                // rounding. At radius 4 even the corner pixel is in that band: it lies 3.5 × √2 =
                // 4.95 from the centre, between 3 and 5.
                if (d < radius - 1) {
                    EXPECT_TRUE(mask.contains(QPoint(x, y))) << radius << " " << x << "," << y;
                } else if (d > radius + 1) {
                    EXPECT_FALSE(mask.contains(QPoint(x, y))) << radius << " " << x << "," << y;
                }
            }
        }
        // The other corners mirror it; the edges between them are whole.
        EXPECT_EQ(mask.contains(QPoint(99, 0)), mask.contains(QPoint(0, 0)));
        // Compared with the top-left corner and not with a fixed answer, since at a small radius
        // the corner pixel may go either way.
        EXPECT_EQ(mask.contains(QPoint(0, 59)), mask.contains(QPoint(0, 0)));
        EXPECT_TRUE(mask.contains(QPoint(50, 0)));
        EXPECT_TRUE(mask.contains(QPoint(0, 30)));
        EXPECT_TRUE(mask.contains(QPoint(99, 30)));
    }
    // A capsule: the radius is half the height.
    const QRegion capsule = glass::roundedRegion(QRectF(0, 0, 120, 30), 15);
    EXPECT_FALSE(capsule.contains(QPoint(0, 0)));
    // The leftmost point of the half circle. Its pixel middle is 14.5 from the centre at (15, 15),
    // so the capsule still touches its own left edge.
    EXPECT_TRUE(capsule.contains(QPoint(0, 15)));
}

TEST(GlassPanelTest, APanelInsideAWindowPaintsItsShapeAndLeavesTheWindowAlone) {
    QWidget window;
    window.resize(240, 160);
    // With a parent the panel is a plain child and not a window. It has no need of a mask: the
    // window's own background shows at its corners, and cutting the window would damage what lies
    // around the panel.
    auto* panel = new GlassPanel(12, &window);
    panel->setGeometry(20, 20, 200, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(window.mask().isEmpty());
    EXPECT_TRUE(panel->mask().isEmpty());
    EXPECT_FALSE(panel->isTranslucent());
}

TEST(GlassPanelTest, ACapsuleIsRoundedByHalfItsHeight) {
    GlassCapsule capsule;
    // No radius is given. It follows from the height, 30 / 2 = 15, and the shape is available
    // without showing the widget.
    capsule.resize(120, 30);
    const QPainterPath shape = capsule.panelShape();
    EXPECT_FALSE(shape.contains(QPointF(2, 2)));
    // Just outside the arc: (4, 26) is √(11² + 11²) = 15.6 from the centre at (15, 15), against a
    // radius of 15. A slightly smaller radius would let this point in.
    EXPECT_FALSE(shape.contains(QPointF(4, 26)));
    EXPECT_TRUE(shape.contains(QPointF(15, 15)));
    EXPECT_TRUE(shape.contains(QPointF(60, 1)));
    EXPECT_EQ(capsule.material(), GlassMaterial::regular);
}

TEST(GlassPanelTest, TheOpaqueFillOnlyDiffersFromTheTranslucentOneInOpacity) {
    for (GlassMaterial m : {GlassMaterial::hud, GlassMaterial::regular}) {
        for (ColorScheme s : {ColorScheme::light, ColorScheme::dark}) {
            // The last argument says whether the surface is translucent.
            const QColor translucent = glass::fillColor(m, s, true);
            const QColor opaque = glass::fillColor(m, s, false);
            EXPECT_LT(translucent.alpha(), 255);
            EXPECT_EQ(opaque.alpha(), 255);
            // The alpha is not part of this comparison, so it holds the hue of the two fills
            // together: a panel keeps its colour when it has to do without a compositor.
            EXPECT_EQ(opaque.rgb(), translucent.rgb());
        }
        // Dark surfaces are dark, light ones light.
        EXPECT_LT(glass::fillColor(m, ColorScheme::dark, false).lightnessF(), 0.3);
        EXPECT_GT(glass::fillColor(m, ColorScheme::light, false).lightnessF(), 0.8);
    }
}

// Status toast --------------------------------------------------------------

TEST(FloatingStatusToastTest, MessagesAreEqualOnlyWithTheSameTextAndKind) {
    const StatusBannerMessage a{QStringLiteral("已复制"), StatusBannerKind::success};
    // The extra parentheses keep the preprocessor from taking the comma inside the braces as the
    // end of a macro argument.
    EXPECT_EQ(a, (StatusBannerMessage{QStringLiteral("已复制"), StatusBannerKind::success}));
    EXPECT_NE(a, (StatusBannerMessage{QStringLiteral("已复制"), StatusBannerKind::error}));
    EXPECT_NE(a, (StatusBannerMessage{QStringLiteral("已保存"), StatusBannerKind::success}));
}

TEST(FloatingStatusToastTest, EachKindHasItsSymbolAndInfoUsesTheWarningColour) {
    struct Case {
        StatusBannerKind kind;
        SymbolName symbol;
    };
    const Case cases[] = {
        {StatusBannerKind::success, "checkmark.circle.fill"_sym},
        {StatusBannerKind::info, "info.circle.fill"_sym},
        {StatusBannerKind::error, "exclamationmark.circle.fill"_sym},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statusBannerSymbol(c.kind), c.symbol) << c.symbol.name().toStdString();
    }
    for (ColorScheme s : {ColorScheme::light, ColorScheme::dark}) {
        // Information has a symbol of its own but no colour of its own, so a change of the warning
        // colour changes both.
        EXPECT_EQ(statusBannerColor(StatusBannerKind::info, s), AppStatusColor::warning(s));
        EXPECT_EQ(statusBannerColor(StatusBannerKind::success, s), AppStatusColor::success(s));
        EXPECT_EQ(statusBannerColor(StatusBannerKind::error, s), AppStatusColor::error(s));
    }
}

TEST(FloatingStatusToastTest, TheToastShowsWhileItsOwnerKeepsAMessageAndSizesToIt) {
    QWidget panel;
    panel.resize(400, 200);
    auto* toast = new FloatingStatusToast(&panel);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // Showing a parent also shows its children, unless they were hidden explicitly. The toast was
    // made before the panel was shown and must still stay out of sight until it has a message.
    EXPECT_FALSE(toast->isVisible());

    // Takes effect at once, without a fade, so the checks that follow need no waiting. Compare
    // present() in the next test.
    toast->setBanner(
        StatusBannerMessage{QStringLiteral("已复制到剪贴板"), StatusBannerKind::success});
    EXPECT_TRUE(toast->isVisible());
    // The message doubles as the accessible name, so a screen reader can tell what the toast says.
    EXPECT_EQ(toast->accessibleName(), QStringLiteral("已复制到剪贴板"));
    const int shortWidth = toast->sizeHint().width();
    toast->setBanner(StatusBannerMessage{QStringLiteral("保存失败：磁盘已满，请清理后重试"),
                                         StatusBannerKind::error});
    EXPECT_GT(toast->sizeHint().width(), shortWidth);
    // The panel has no layout that could do this: the toast resizes itself when its message
    // changes.
    EXPECT_EQ(toast->size(), toast->sizeHint());

    toast->setBanner(std::nullopt);
    EXPECT_FALSE(toast->isVisible());
}

// With animations on (as in the application) the first message fades in
// from nothing and the last fades out before the toast hides.
TEST(FloatingStatusToastTest, PresentFadesTheToastInAndOut) {
    // The switch is shared by the whole process. Its old value is kept and put back at the end, so
    // that other tests run as they did before.
    const bool animated = animations::enabled();
    animations::setEnabled(true);
    QWidget panel;
    panel.resize(400, 200);
    auto* toast = new FloatingStatusToast(&panel);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    toast->present(StatusBannerMessage{QStringLiteral("已自动保存"), StatusBannerKind::success});
    EXPECT_TRUE(toast->isVisible());
    // The fade is done with an opacity effect on the toast, and its value is the only sign of
    // progress that can be read from outside.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(toast->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    // Asks for less than half and not for zero, which leaves room for a first step of the
    // animation.
    EXPECT_LT(effect->opacity(), 0.5) << "it starts transparent";
    // The exact comparison holds because the animation has to end on 1.0 itself. The two seconds
    // are an upper limit for slow machines, not the length of the fade.
    EXPECT_TRUE(QTest::qWaitFor([&] { return effect->opacity() == 1.0; }, 2000));

    toast->present(std::nullopt);
    // The toast has to outlive its message: if it were hidden as soon as the banner is cleared,
    // there would be nothing left to fade.
    EXPECT_TRUE(toast->isVisible()) << "still fading out";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !toast->isVisible(); }, 2000));
    animations::setEnabled(animated);
}

// Footer chrome -------------------------------------------------------------

TEST(PanelFooterTest, TheFooterIs36HighWithItsContentInTheSecondaryColour) {
    QWidget panel;
    QPalette palette = panel.palette();
    // Set on the panel and not on the footer, so the colour has to reach the content by way of the
    // footer, which weakens it on the way.
    palette.setColor(QPalette::WindowText, Qt::black);
    panel.setPalette(palette);
    auto* layout = new QVBoxLayout(&panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* footer = new PanelFooter(14);
    layout->addWidget(footer);
    auto* content = new QWidget;
    footer->setContent(content);
    panel.resize(300, 36);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    EXPECT_EQ(footer->height(), PanelFooter::kHeight);
    EXPECT_EQ(content->geometry().left(), 14);
    // QRect::right() is the last column inside the rectangle, one less than left plus width. With
    // a margin of 14 on both sides of 300 that is 285.
    EXPECT_EQ(content->geometry().right(), 300 - 14 - 1);
    const QColor text = content->palette().color(QPalette::WindowText);
    EXPECT_EQ(text.rgb(), QColor(Qt::black).rgb());
    // The secondary colour is the text colour with a lower alpha: the same black as above, but not
    // at full strength.
    EXPECT_LT(text.alphaF(), 1.0);

    // A new appearance brings a new secondary colour.
    palette.setColor(QPalette::WindowText, Qt::white);
    panel.setPalette(palette);
    // Read straight after the change, with no events run in between. The footer must pass the new
    // colour on while the palette is being set, or the content would keep a black text on a dark
    // panel.
    EXPECT_EQ(content->palette().color(QPalette::WindowText).rgb(), QColor(Qt::white).rgb());
}

// Drawer layout -------------------------------------------------------------

using ExpandableGlassDrawerLayout::clampedFrame;
using ExpandableGlassDrawerLayout::measureHeaderSize;
using ExpandableGlassDrawerLayout::roundedHeaderSize;

// The width goes up to a whole number and then to an even one: 300.5 becomes 301 and then 302, and
// 299 becomes 300. The height just goes up, so 55.01 becomes 56. Rounding down would cut off
// content. An even width can be halved without a fraction when the header is centred.
TEST(ExpandableGlassDrawerLayoutTest, HeaderSizesRoundUpWithAnEvenWidth) {
    struct Case {
        QSizeF fitting;
        QSize measured;
    };
    const Case cases[] = {
        {{301.2, 40.4}, {302, 41}}, {{300, 40}, {300, 40}}, {{300.5, 40}, {302, 40}},
        {{299, 55.01}, {300, 56}},  {{0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(roundedHeaderSize(c.fitting), c.measured) << c.fitting.width();
    }
}

TEST(ExpandableGlassDrawerLayoutTest, MeasuringLaysTheHeaderOutAloneWithoutShowingIt) {
    bool shown = false;
    // The header comes from a function that builds a fresh one, so that measuring does not touch
    // the header on show. It is handed over as a unique_ptr, and the measuring function is then
    // its owner.
    const QSize size = measureHeaderSize([&] {
        auto header = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(header.get());
        layout->setContentsMargins(14, 10, 14, 10);
        auto* a = new QWidget;
        a->setFixedSize(201, 36);
        auto* b = new QWidget;
        b->setFixedSize(60, 20);
        layout->setSpacing(12);
        layout->addWidget(a);
        layout->addWidget(b);
        shown = header->isVisible();
        return header;
    });
    EXPECT_FALSE(shown);
    // 14 + 201 + 12 + 60 + 14 = 301, made even; 10 + 36 + 10.
    EXPECT_EQ(size, QSize(302, 56));
    // A builder may return no header at all, which counts as size zero.
    EXPECT_EQ(measureHeaderSize([] { return std::unique_ptr<QWidget>(); }), QSize(0, 0));
}

// Screen coordinates grow downwards. The visible frame is (0, 0, 1440, 875)
// (a 900 high screen less a 25 high bar at the bottom).
TEST(ExpandableGlassDrawerLayoutTest, ClampingKeepsTheFrameInsideTheInsetVisibleFrame) {
    // With an inset of 16 the frame may span 16 to 1424 across and 16 to 859 down.
    const QRectF visible(0, 0, 1440, 875);
    struct Case {
        QRectF frame;
        QRectF expected;
    };
    // When a frame does not fit, one edge has to give way. Across, the left edge wins. Down, the
    // bottom edge wins: 859 − 1000 = −141, so the top runs off the screen. The size is never
    // changed in these cases, just the origin.
    const Case cases[] = {
        // Inside already.
        {{1000, 550, 400, 300}, {1000, 550, 400, 300}},
        // Past the right edge: moved to 1440 − 400 − 16.
        {{1200, 550, 400, 300}, {1024, 550, 400, 300}},
        // Past the left and the bottom edge.
        {{-30, 590, 400, 300}, {16, 559, 400, 300}},
        // Above the top edge.
        {{100, -40, 400, 300}, {100, 16, 400, 300}},
        // Wider than the area: the left edge stays inside.
        {{300, 100, 2000, 300}, {16, 100, 2000, 300}},
        // Taller than the area: the bottom edge stays inside.
        {{100, 100, 400, 1000}, {100, -141, 400, 1000}},
        // Origins round halves away from zero.
        {{100.5, 100.4, 400, 300}, {101, 100, 400, 300}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clampedFrame(c.frame, visible, 16), c.expected) << c.frame.x();
    }
    // A visible frame that does not start at the origin.
    EXPECT_EQ(clampedFrame({-0.5, 300, 100, 100}, QRectF(-1000, 0, 2000, 800), 0),
              QRectF(-1, 300, 100, 100));
}

TEST(ExpandableGlassDrawerLayoutTest, WithoutAVisibleFrameTheFrameComesBackExactly) {
    // Fractions on purpose: with no visible frame there is nothing to clamp to, and the rounding
    // that the cases above show must be left out too. Here 100.5 stays 100.5.
    const QRectF frame(100.5, -0.5, 401.25, 299.75);
    EXPECT_EQ(clampedFrame(frame, std::nullopt, 16), frame);
}

// Drawer container ----------------------------------------------------------

class ExpandableGlassDrawerContainerTest : public ::testing::Test {
protected:
    // The container is wider than the header, which makes the centring visible in the numbers:
    // (680 − 430) / 2 = 125 on either side. Header and drawer are made without a parent, and a
    // test hands over those it needs.
    ExpandableGlassDrawerContainerTest() {
        header = new QWidget;
        header->setFixedSize(430, 56);
        drawer = new QWidget;
        drawer->setMinimumWidth(100);
        container.setCornerRadius(16);
        container.setDividerHorizontalPadding(12);
        container.resize(680, 500);
    }
    // Runs before the container member is destroyed, so the parents can still be asked. A widget
    // that was handed over has a parent and is deleted with it; deleting it here as well would be
    // wrong, and one that no test used would otherwise leak.
    ~ExpandableGlassDrawerContainerTest() override {
        // Those the container did not take over.
        for (QWidget* w : {header, drawer}) {
            if (w->parent() == nullptr) {
                delete w;
            }
        }
    }

    ExpandableGlassDrawerContainer container;
    QWidget* header;
    QWidget* drawer;
};

TEST_F(ExpandableGlassDrawerContainerTest, ACollapsedPanelIsTheHeaderZoneAloneAtTheTopCentre) {
    QSignalSpy sizes(&container, &ExpandableGlassDrawerContainer::headerSizeChanged);
    // A drawer that is set but not presented must leave no trace: no divider, no height and no
    // report of a size.
    container.setDrawer(drawer);
    // Before the header exists nothing is reported.
    container.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&container));
    EXPECT_EQ(sizes.count(), 0);

    container.setHeader(header);
    // Lets posted layout events run before the geometry is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(container.panelGeometry(), QRectF(125, 0, 430, 56));
    EXPECT_FALSE(container.dividerGeometry().has_value());
    EXPECT_FALSE(drawer->isVisible());
    EXPECT_EQ(header->geometry(), QRect(125, 0, 430, 56));
    EXPECT_EQ(container.headerDragArea()->geometry(), QRect(125, 0, 430, 56));
    ASSERT_EQ(sizes.count(), 1);
    // The spy keeps the arguments of each signal in a list, so this is the first argument of the
    // first signal.
    EXPECT_EQ(sizes.at(0).at(0).toSize(), QSize(430, 56));
    // The window is cut to the panel (no compositor here).
    EXPECT_FALSE(container.mask().contains(QPoint(60, 20)));
    // The panel covers 125 to 555 across. The point at 340 is its middle, and the one at 60 above
    // lies in the empty part of the container to its left.
    EXPECT_TRUE(container.mask().contains(QPoint(340, 20)));
}

TEST_F(ExpandableGlassDrawerContainerTest, APresentedDrawerLiesUnderADividerFramedToTheVisualSize) {
    container.setHeader(header);
    container.setDrawer(drawer);
    // The visual size covers all three parts: 56 of header, 1 of divider and 396 of drawer, 453 in
    // all. It is set apart from the drawer's height, so the two have to agree.
    container.setVisualSize(QSizeF(680, 56 + 1 + 396));
    container.setDrawerHeight(396);
    container.setDrawerPresented(true);
    container.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&container));

    EXPECT_EQ(container.panelGeometry(), QRectF(0, 0, 680, 453));
    ASSERT_TRUE(container.dividerGeometry().has_value());
    // The padding of 12 is taken off both ends, 680 − 24 = 656, and the line sits directly under
    // the header. The drawer therefore starts at 57.
    EXPECT_EQ(*container.dividerGeometry(), QRectF(12, 56, 656, 1));
    EXPECT_TRUE(drawer->isVisible());
    EXPECT_EQ(drawer->geometry(), QRect(0, 57, 680, 396));
    // A fixed-width header keeps its width, centred in the wider panel.
    EXPECT_EQ(header->geometry(), QRect(125, 0, 430, 56));
    // The drag area fills the whole header row.
    EXPECT_EQ(container.headerDragArea()->geometry(), QRect(0, 0, 680, 56));
    // Content is kept inside the rounded corners.
    EXPECT_FALSE(drawer->mask().contains(QPoint(1, 394)));
    // Mask points are in the drawer's own coordinates, where 394 is close to its lower edge at
    // 396. The bottom-left arc of radius 16 has its centre at (16, 380), and pixel (1, 394) is
    // about 20.5 away from it, so it is cut. The middle of the same row is kept.
    EXPECT_TRUE(drawer->mask().contains(QPoint(340, 394)));

    // Collapsing removes the divider and hides the drawer.
    container.setDrawerPresented(false);
    // A default QSizeF is not a valid size. It takes the override away, and the panel goes back to
    // the size of its header.
    container.setVisualSize(QSizeF());
    EXPECT_FALSE(container.dividerGeometry().has_value());
    EXPECT_FALSE(drawer->isVisible());
    EXPECT_EQ(container.panelGeometry(), QRectF(125, 0, 430, 56));
}

TEST_F(ExpandableGlassDrawerContainerTest, AHeaderThatChangesSizeIsReportedOncePerSize) {
    container.setHeader(header);
    container.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&container));
    // Attached after the container is shown with its header, so the report of the first size,
    // 430×56, is not counted.
    QSignalSpy sizes(&container, &ExpandableGlassDrawerContainer::headerSizeChanged);
    header->setFixedSize(388, 56);
    QCoreApplication::processEvents();
    ASSERT_EQ(sizes.count(), 1);
    EXPECT_EQ(sizes.at(0).at(0).toSize(), QSize(388, 56));
    // The same size once more. The count must stay at one, so that a listener does not resize its
    // window for nothing.
    header->setFixedSize(388, 56);
    QCoreApplication::processEvents();
    EXPECT_EQ(sizes.count(), 1);
}

}  // namespace
}  // namespace klipta
