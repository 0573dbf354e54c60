// A pointer click on a tool button of the preview editor, on a real X server:
// the click chooses its tool even when the focus moves between windows while
// the button is held (the desktop activating another window, the
// application's own activation retries).

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "core/Animations.h"
#include "core/Scheduler.h"
#include "core/SettingsStore.h"
#include "preview/CapturePreviewView.h"
#include "preview/PreviewEditorSession.h"
#include "preview/PreviewWindow.h"
#include "preview/ScreenshotExportService.h"
#include "support/XTestPointer.h"
#include "ui/PanelButtons.h"

namespace klipta {
namespace {

TEST(PreviewToolClickX11Test, AClickChoosesItsToolWhenTheFocusMovesDuringThePress) {
    animations::setEnabled(false);
    test::XTestPointer pointer;
    ASSERT_TRUE(pointer.isReady());
    ScreenshotExportService exports;
    MemorySettingsStore defaults;
    QtScheduler scheduler;
    PreviewEditorServices services;
    services.exportService = &exports;
    services.defaults = &defaults;
    services.scheduler = &scheduler;

    struct Case {
        const char* what;
        // The button had the keyboard focus (Tab) before the press.
        bool focusedFromTheKeyboard;
    };
    for (const Case c : {Case{"pressed", false}, Case{"tabbed to, then pressed", true}}) {
        SCOPED_TRACE(c.what);
        CaptureResult result;
        result.image = QImage(QSize(400, 300), QImage::Format_ARGB32_Premultiplied);
        result.image.fill(Qt::gray);
        result.scale = 1;
        PreviewEditorSession session(result, std::nullopt, PreviewEditorBehavior(), services);
        session.present(false, false, std::nullopt);
        auto* window = static_cast<PreviewWindow*>(session.window());
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        window->view()->sync();
        PanelTopBarIconButton* textTool = window->view()->toolButtons().value(3);
        ASSERT_NE(textTool, nullptr);
        ASSERT_TRUE(textTool->isEnabled());
        if (c.focusedFromTheKeyboard) {
            textTool->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(textTool->hasFocus());
        }

        // Another window, away from the preview, to take the focus meanwhile.
        QWidget other;
        const QRect frame = window->frameGeometry();
        other.setGeometry(frame.right() + 40 < 1800 ? frame.right() + 40 : 20, 20, 200, 150);
        other.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));

        pointer.moveTo(textTool->mapToGlobal(textTool->rect().center()));
        pointer.button(1, true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return textTool->isDown(); }, 10000))
            << "the press never reached the button";
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        pointer.button(1, false);

        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return session.annotations().isEnabled() &&
                       session.annotations().tool() == AnnotationToolKind::Text;
            },
            10000))
            << "the click chose no tool";
        session.finishClosing(true);
        QCoreApplication::processEvents();
    }
}

}  // namespace
}  // namespace klipta
