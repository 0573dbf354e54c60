// The canvas on a real X server, driven through XTest as a person would: the
// pointer is moved and clicked on the screen, keys are typed on the keyboard.

#include <xcb/xtest.h>

#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "annotation/AnnotationStore.h"
#include "annotation/PreviewRenderController.h"
#include "canvas/AnnotationCanvasView.h"
#include "canvas/AnnotationTextView.h"
#include "core/Animations.h"
#include "core/SettingsStore.h"
#include "platform/X11ActiveWindow.h"
#include "support/XTestKeyboard.h"

namespace klipta {
namespace {

using test::XTestKeyboard;

// The pointer on the X server, from the keyboard's connection. The server
// hands the application its input in the order it was made, so a gesture
// needs no pauses between its steps.
class XTestPointer {
public:
    explicit XTestPointer(XTestKeyboard& keyboard) : keyboard_(keyboard) {}

    void moveTo(QPoint global) {
        xcb_test_fake_input(keyboard_.connection().get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME,
                            keyboard_.connection().root(), static_cast<int16_t>(global.x()),
                            static_cast<int16_t>(global.y()), 0);
        keyboard_.sync();
    }
    void button(bool down) {
        xcb_test_fake_input(keyboard_.connection().get(),
                            down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME,
                            XCB_NONE, 0, 0, 0);
        keyboard_.sync();
    }
    void drag(QPoint from, QPoint to, int steps = 8) {
        moveTo(from);
        button(true);
        for (int i = 1; i <= steps; ++i) {
            moveTo(from + (to - from) * i / steps);
        }
        button(false);
    }

private:
    XTestKeyboard& keyboard_;
};

class CanvasX11Test : public ::testing::Test {
protected:
    MemorySettingsStore defaults;
    AnnotationStore store{defaults, 200};
    PreviewRenderController rendering;
    QWidget window;
    QWidget* beneath = nullptr;
    AnnotationCanvasView* canvas = nullptr;
    XTestKeyboard keyboard;
    XTestPointer pointer{keyboard};

    void SetUp() override {
        animations::setEnabled(false);
        ASSERT_TRUE(keyboard.isReady());
        window.resize(440, 340);
        beneath = new QWidget(&window);
        beneath->setGeometry(20, 20, 400, 300);
        // The canvas shows an 800 × 600 image at half size.
        canvas = new AnnotationCanvasView(&rendering, nullptr, &window);
        canvas->setGeometry(20, 20, 400, 300);
        QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        store.setEnabled(true);
        canvas->setContent(&store, QSizeF(800, 600), image, false);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        auto x = X11ActiveWindow::open();
        ASSERT_NE(x, nullptr);
        window.activateWindow();
        x->requestActivation(static_cast<quint32>(window.winId()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, 5000));
    }

    void TearDown() override { rendering.close(); }

    // The screen point of a logical image point.
    QPoint onScreen(QPointF logical) const {
        return canvas->mapToGlobal(
            QPoint(static_cast<int>(logical.x() / 2), static_cast<int>(logical.y() / 2)));
    }
};

TEST_F(CanvasX11Test, ADragOnTheScreenDrawsARectangleInImagePoints) {
    store.setTool(AnnotationToolKind::Rectangle);
    pointer.drag(onScreen({100, 100}), onScreen({500, 300}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.strokes().size() == 1; }, 3000));
    EXPECT_EQ(store.strokes().first().tool, AnnotationToolKind::Rectangle);
    EXPECT_EQ(store.strokes().first().points, (QList<QPointF>{{100, 100}, {500, 300}}));
}

TEST_F(CanvasX11Test, TextTypedOnTheKeyboardIsCommittedWithControlReturn) {
    store.setTool(AnnotationToolKind::Text);
    pointer.moveTo(onScreen({200, 200}));
    pointer.button(true);
    pointer.button(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->textEditor() != nullptr; }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->textEditor()->hasFocus(); }, 3000));
    for (xcb_keysym_t key : {xcb_keysym_t('o'), xcb_keysym_t('k')}) {
        keyboard.chord({}, key);
    }
    keyboard.chord({test::keysym::ControlL}, 0xff0d /* Return */);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.strokes().size() == 1; }, 3000));
    EXPECT_EQ(store.strokes().first().text->string, QStringLiteral("ok"));
    EXPECT_EQ(store.strokes().first().points.first(), QPointF(200, 200));
    EXPECT_TRUE(QTest::qWaitFor([&] { return canvas->textEditor() == nullptr; }, 3000));
}

TEST_F(CanvasX11Test, ADisabledCanvasLetsTheClickReachTheWidgetBeneath) {
    struct PressCounter : QObject {
        int presses = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            presses += event->type() == QEvent::MouseButtonPress ? 1 : 0;
            return false;
        }
    } beneathPresses, canvasPresses;
    beneath->installEventFilter(&beneathPresses);
    canvas->installEventFilter(&canvasPresses);
    // The canvas takes the store's state on a later turn.
    const auto mouseGoesThrough = [&] {
        return canvas->testAttribute(Qt::WA_TransparentForMouseEvents);
    };
    store.setEnabled(false);
    ASSERT_TRUE(QTest::qWaitFor(mouseGoesThrough, 3000));
    pointer.moveTo(onScreen({300, 300}));
    pointer.button(true);
    pointer.button(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return beneathPresses.presses == 1; }, 3000));

    // Enabled again, the canvas takes the click: once it has, the widget
    // beneath would have had it by now.
    store.setEnabled(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mouseGoesThrough(); }, 3000));
    // Away from the first click, so that this press is no double click.
    pointer.moveTo(onScreen({400, 400}));
    pointer.button(true);
    pointer.button(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return canvasPresses.presses == 1; }, 3000));
    EXPECT_EQ(beneathPresses.presses, 1);
    EXPECT_EQ(canvasPresses.presses, 1);
}

}  // namespace
}  // namespace klipta
