/*
 * Checks the panel's buttons, footer hint and selection badge through the state they report
 * (colours, feedback values, size hints, accessible names) and, for the badge, through its
 * rendered pixels. Most tests build widgets as children of the fixture's window, put them in a
 * state with synthetic hover, mouse or key events, and compare the result with the same palette
 * and accent functions rather than fixed colours. Animation, reduced motion and theme are settings
 * outside the widgets, so whatever a test changes there has to be put back. Tests that depend on
 * focus, shortcuts or real painting show and activate the window first.
 */
#include <QAccessible>
#include <QApplication>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "core/Animations.h"
#include "ui/ColorTokens.h"
#include "ui/GlassButton.h"
#include "ui/PanelButtons.h"
#include "ui/PrimaryActionFeedbackStyle.h"

namespace klipta {
namespace {

// Hover and press states settle at once.
class PanelButtonsTest : public ::testing::Test {
protected:
    // With animations on, a colour or opacity read straight after an event could be a value from
    // the middle of its transition.
    PanelButtonsTest() {
        animations::setEnabled(false);
        window.resize(300, 100);
    }
    // Runs even when a test leaves early through an ASSERT, so neither setting leaks into the next
    // test. The test that turns reduced motion on relies on this to turn it off.
    ~PanelButtonsTest() override {
        animations::setEnabled(true);
        appearance::setReduceMotion(false);
    }

    // Call it after creating the children, since showing a parent shows them too. Waiting for
    // activation matters because keyboard focus and window shortcuts work only in an active
    // window.
    void showWindow() {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Sends the event directly and synchronously: the real pointer stays where it is, and the
    // window need not be shown.
    static void hover(QWidget* w, bool inside) {
        if (inside) {
            QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
            QApplication::sendEvent(w, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(w, &leave);
        }
    }

    // Owns the widgets the tests create with new, which is why none of them is deleted by hand.
    QWidget window;
};

TEST_F(PanelButtonsTest, ATopBarButtonShowsActiveHoveredAndDisabledStatesInThatOrder) {
    auto* button = new PanelTopBarIconButton("xmark"_sym, QStringLiteral("预览 (空格)"),
                                             std::nullopt, 13, &window);
    const QPalette& p = button->palette();
    EXPECT_EQ(button->symbolColor(), AppSurfaceStyle::controlIconPrimary(p));
    EXPECT_EQ(button->backgroundColor().alpha(), 0);

    hover(button, true);
    EXPECT_EQ(button->backgroundColor(), AppSurfaceStyle::controlHoverFill(p));

    // No leave event was sent, so the button is active and hovered at once; the active fill must
    // win.
    button->setActive(true);
    EXPECT_EQ(button->backgroundColor(), AppSurfaceStyle::controlActiveFill(p));
    EXPECT_EQ(button->symbolColor(), AppSurfaceStyle::primaryForeground(p));

    // Active and disabled: the disabled symbol colour and no fill, even with
    // the pointer still over it.
    button->setEnabled(false);
    EXPECT_EQ(button->symbolColor(), AppSurfaceStyle::controlIconDisabled(p));
    EXPECT_EQ(button->backgroundColor().alpha(), 0);
    // Clearing the active flag must not bring the hover fill back while disabled. Hover is dropped
    // too, although no leave event came.
    button->setActive(false);
    EXPECT_EQ(button->backgroundColor().alpha(), 0);
    EXPECT_FALSE(button->isHovered());

    EXPECT_EQ(button->toolTip(), QStringLiteral("预览 (空格)"));
    EXPECT_EQ(button->sizeHint(), QSize(32, 30));
    EXPECT_EQ(button->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
}

TEST_F(PanelButtonsTest, ATopBarShortcutAnswersCtrlPlusItsKeyOnlyWhileEnabled) {
    auto* plain =
        new PanelTopBarIconButton("xmark"_sym, QStringLiteral("预览"), std::nullopt, 13, &window);
    // The key is given bare; the button adds Ctrl itself, as the key sequence check below shows.
    auto* save = new PanelTopBarIconButton("xmark"_sym, QStringLiteral("保存 (Ctrl+S)"), Qt::Key_S,
                                           13, &window);
    // Holds the focus, so that a click on the save button can come only from the shortcut.
    auto* focus = new QWidget(&window);
    focus->setFocusPolicy(Qt::StrongFocus);
    EXPECT_EQ(plain->keyboardShortcut(), nullptr);
    ASSERT_NE(save->keyboardShortcut(), nullptr);
    EXPECT_EQ(save->keyboardShortcut()->key(), QKeySequence(Qt::CTRL | Qt::Key_S));
    QSignalSpy clicks(save, &QAbstractButton::clicked);
    showWindow();
    focus->setFocus();

    // Pressed while another widget of the window has the focus.
    QTest::keyClick(focus, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(clicks.count(), 1);

    save->setEnabled(false);
    QTest::keyClick(focus, Qt::Key_S, Qt::ControlModifier);
    // The spy adds up over the whole test, so a count still at 1 means the second key press did
    // nothing.
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(PanelButtonsTest, TheCloseButtonDarkensOnHoverAndTakesClicksOnlyInItsCircle) {
    auto* close = new PanelCloseButton(QStringLiteral("关闭 (Esc)"), &window);
    close->resize(close->sizeHint());
    QSignalSpy clicks(close, &QAbstractButton::clicked);
    showWindow();
    // The real pointer may happen to lie over the window just shown, so the resting state is set
    // explicitly.
    hover(close, false);
    // The factor scales the foreground's own alpha: an opaque foreground gives 0.46, and 0.45 to
    // 0.47 passes.
    EXPECT_NEAR(close->symbolColor().alphaF(),
                AppSurfaceStyle::primaryForeground(close->palette()).alphaF() * 0.46, 0.01);
    hover(close, true);
    EXPECT_NEAR(close->symbolColor().alphaF(),
                AppSurfaceStyle::primaryForeground(close->palette()).alphaF() * 0.84, 0.01);

    // This point is within the widget's rectangle but in its corner, outside the circle; the next
    // click lands inside it.
    QTest::mouseClick(close, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(clicks.count(), 0);
    QTest::mouseClick(close, Qt::LeftButton, {}, QPoint(14, 14));
    EXPECT_EQ(clicks.count(), 1);
}

// Only keyboard focus is drawn: a button given the focus otherwise (the
// first button of a window that becomes active) is not painted again for it,
// which would flush it once more just after the window's first frame.
TEST_F(PanelButtonsTest, OnlyKeyboardFocusPaintsAButtonAgain) {
    auto* close = new PanelCloseButton(QStringLiteral("关闭 (Esc)"), &window);
    auto* elsewhere = new QWidget(&window);
    elsewhere->setFocusPolicy(Qt::StrongFocus);
    elsewhere->setGeometry(100, 0, 50, 50);
    showWindow();
    // Only counts and returns false, so each paint still reaches the button. As a local it is
    // destroyed before the window, and Qt then drops the filter.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            paints += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter;
    close->installEventFilter(&counter);
    struct Case {
        Qt::FocusReason reason;
        bool painted;
    };
    for (const Case& c : {Case{Qt::ActiveWindowFocusReason, false},
                          Case{Qt::MouseFocusReason, false}, Case{Qt::TabFocusReason, true}}) {
        SCOPED_TRACE(c.reason);
        // Focus has to leave first, since setting it on a widget that already has it changes
        // nothing. The wait lets paints caused by this step arrive before the counter is reset.
        elsewhere->setFocus(Qt::OtherFocusReason);
        QTest::qWait(30);
        counter.paints = 0;
        close->setFocus(c.reason);
        ASSERT_TRUE(close->hasFocus());
        // Updates are painted from the event loop, so a repaint would show up only after it has
        // run.
        QTest::qWait(30);
        EXPECT_EQ(counter.paints > 0, c.painted);
    }
}

TEST_F(PanelButtonsTest, ADisabledCopyButtonIsSubtleInertAndShowsNoFeedback) {
    auto* copy = new PanelPrimaryCopyButton(QStringLiteral("复制 (Ctrl+C)"), &window);
    copy->resize(copy->sizeHint());
    QSignalSpy clicks(copy, &QAbstractButton::clicked);
    showWindow();
    EXPECT_EQ(copy->fillColor(), AppAccent::primary());
    EXPECT_EQ(copy->labelColor(), AppAccent::ink());
    EXPECT_GE(copy->width(), 68);
    EXPECT_EQ(copy->height(), 30);

    copy->setEnabled(false);
    EXPECT_EQ(copy->fillColor(), AppSurfaceStyle::controlSubtleFill(copy->palette()));
    EXPECT_NEAR(copy->labelColor().alphaF(),
                AppSurfaceStyle::secondaryForeground(copy->palette()).alphaF() * 0.6, 0.01);
    hover(copy, true);
    QTest::mousePress(copy, Qt::LeftButton, {}, copy->rect().center());
    // Opacity 1, scale 1 and shadow 0 are the resting values: neither the hover nor the press got
    // through.
    EXPECT_DOUBLE_EQ(copy->feedback()->currentOpacity(), 1.0);
    EXPECT_DOUBLE_EQ(copy->feedback()->currentScale(), 1.0);
    EXPECT_DOUBLE_EQ(copy->feedback()->currentShadowOpacity(), 0.0);
    QTest::mouseRelease(copy, Qt::LeftButton, {}, copy->rect().center());
    EXPECT_EQ(clicks.count(), 0);
}

TEST_F(PanelButtonsTest, PressingAPrimaryButtonDimsAndShrinksItAndHoveringCastsAShadow) {
    auto* button = new GlassButton(QStringLiteral("开始截图"), true, &window);
    auto* feedback = PrimaryActionFeedbackStyle::apply(button);
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    showWindow();

    // The pointer stays inside from here on, so the press below has to suppress a shadow that
    // hovering alone would show.
    hover(button, true);
    EXPECT_DOUBLE_EQ(feedback->currentShadowOpacity(), 0.12);
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_DOUBLE_EQ(feedback->currentOpacity(), 0.8);
    EXPECT_DOUBLE_EQ(feedback->currentScale(), 0.97);
    // No shadow while pressed.
    EXPECT_DOUBLE_EQ(feedback->currentShadowOpacity(), 0.0);
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_DOUBLE_EQ(feedback->currentOpacity(), 1.0);
    EXPECT_DOUBLE_EQ(feedback->currentScale(), 1.0);

    // With less motion a press only dims.
    appearance::setReduceMotion(true);
    // The feedback was attached before the setting changed, so this also shows that an existing
    // button follows it.
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_DOUBLE_EQ(feedback->currentOpacity(), 0.8);
    EXPECT_DOUBLE_EQ(feedback->currentScale(), 1.0);
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
}

TEST_F(PanelButtonsTest, GlassButtonsArePlainOrTheAccentWithInkText) {
    auto* prominent = new GlassButton(QStringLiteral("授权"), true, &window);
    auto* plain = new GlassButton(QStringLiteral("稍后"), false, &window);
    // An accent tint of the panel does not reach the plain button's label.
    AppAccent::applyControlTint(&window);
    EXPECT_EQ(prominent->fillColor(), AppAccent::primary());
    EXPECT_EQ(prominent->labelColor(), AppAccent::ink());
    EXPECT_EQ(plain->labelColor(), AppSurfaceStyle::primaryForeground(plain->palette()));
    // rgb() leaves out the alpha, so a translucent accent fill would fail here as well.
    EXPECT_NE(plain->fillColor().rgb(), AppAccent::primary().rgb());
    // Qt keeps ownership of the interface; it must not be deleted here.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(plain);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("稍后"));
    EXPECT_EQ(plain->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
}

TEST_F(PanelButtonsTest, AFooterHintIsOneAccessibleLabel) {
    auto* hint = new PanelFooterKeyHint(QStringLiteral("Esc"), QStringLiteral("收起"), &window);
    EXPECT_EQ(hint->accessibleName(), QStringLiteral("Esc：收起"));
    // The hint has no child widgets for key and text, so assistive tools meet one element with the
    // joined name.
    EXPECT_EQ(hint->findChildren<QWidget*>().size(), 0);
    EXPECT_GE(hint->sizeHint().height(), 19);
    // The cap grows with its key.
    PanelFooterKeyHint wide(QStringLiteral("↑↓←→"), QStringLiteral("收起"));
    // Both hints carry the same text, so the difference in width comes from the key alone.
    EXPECT_GT(wide.sizeHint().width(), hint->sizeHint().width());
}

TEST_F(PanelButtonsTest, TheSelectionBadgeIsReadAsSelectedAndKeepsADarkCheckOnTheAccent) {
    for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        // Set before the badge is built, so each pass creates and draws it under its own theme.
        appearance::setTheme(theme);
        PanelSelectionBadge badge;
        badge.resize(badge.sizeHint());
        EXPECT_EQ(badge.accessibleName(), QStringLiteral("已选中"));
        // Renders the badge without showing it. This format is not premultiplied, so alpha and
        // colour can be compared directly.
        const QImage image = badge.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
        // Around the centre lies the check in ink or the accent disc.
        bool sawInk = false;
        bool sawAccent = false;
        for (int y = 2; y < image.height() - 2; ++y) {
            for (int x = 2; x < image.width() - 2; ++x) {
                const QColor c = image.pixelColor(x, y);
                // Only fully opaque pixels count, which leaves out translucent edges. Ink is
                // recognised by being dark, the accent by an exact match, so blended pixels
                // between them do not pass as accent.
                sawInk = sawInk || (c.alpha() == 255 && c.lightnessF() < 0.2);
                sawAccent =
                    sawAccent || (c.alpha() == 255 && c.rgb() == AppAccent::primary().rgb());
            }
        }
        EXPECT_TRUE(sawInk);
        EXPECT_TRUE(sawAccent);
        EXPECT_EQ(centre.alpha(), 255);
    }
    // The loop uses only EXPECT checks, so a failed one still reaches this reset.
    appearance::setTheme(AppTheme::automatic);
}

}  // namespace
}  // namespace klipta
