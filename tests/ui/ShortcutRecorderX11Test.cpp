#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "core/GlobalHotKeys.h"
#include "platform/HotKeyRegistry.h"
#include "platform/X11KeyGrabber.h"
#include "support/XTestKeyboard.h"
#include "ui/ShortcutRecorderView.h"

namespace klipta {
namespace {

using shortcutmask::altKey;
using shortcutmask::ctrlKey;
namespace ks = test::keysym;

// On a real X server, with the product's own key grabs: while the field
// records, a registered global shortcut typed on the keyboard reaches the
// field instead of starting a capture; once it is recorded the grab is back
// and the same keys start the capture again.
// The product's key grabber with the shipped key map.
std::unique_ptr<HotKeyRegistry> productRegistry() {
    auto keyCodes = [](quint32 virtualKeyCode) -> std::optional<quint8> {
        const std::optional<quint32> x = virtualkeys::toXKeycode(virtualKeyCode);
        if (!x || *x > 255) {
            return std::nullopt;
        }
        return static_cast<quint8>(*x);
    };
    return std::make_unique<HotKeyRegistry>(
        std::make_unique<X11KeyGrabber>(XcbConnection::open(), keyCodes));
}

TEST(ShortcutRecorderX11Test, ARegisteredShortcutIsRecordedWhilePausedAndFiresAgainAfter) {
    test::XTestKeyboard keyboard;
    ASSERT_TRUE(keyboard.isReady());
    const auto registryOwner = productRegistry();
    HotKeyRegistry& registry = *registryOwner;
    ASSERT_TRUE(registry.isAvailable());

    const HotKeyShortcut ctrlAltA{0, ctrlKey | altKey};
    GlobalHotKeys::Shortcuts settings{};
    settings[1] = ctrlAltA;  // region capture
    QList<HotKeyAction> actions;
    GlobalHotKeys hotKeys([&] { return settings; }, registry);
    QObject::connect(&hotKeys, &GlobalHotKeys::actionTriggered,
                     [&](HotKeyAction a) { actions.append(a); });
    ASSERT_FALSE(hotKeys.regionConflict().has_value());

    std::optional<HotKeyShortcut> binding;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* recorder = new ShortcutRecorderView(
        [&] { return binding; },
        [&](const std::optional<HotKeyShortcut>& value) { binding = value; }, &hotKeys);
    layout->addWidget(recorder);
    window.resize(300, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The window manager ignores a request for a window it has not managed
    // yet, so ask again until it takes.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            window.activateWindow();
            QTest::qWait(50);
            return QApplication::activeWindow() == &window;
        },
        5000));

    recorder->fieldButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(recorder->fieldButton(), Qt::Key_Space);
    ASSERT_TRUE(recorder->isRecording());
    EXPECT_EQ(hotKeys.registeredCount(), 0);

    keyboard.chord({ks::ControlL, ks::AltL}, 'a');
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder->isRecording(); }, 3000));
    EXPECT_EQ(binding, ctrlAltA);
    EXPECT_TRUE(actions.isEmpty());
    EXPECT_EQ(hotKeys.registeredCount(), 1);

    keyboard.chord({ks::ControlL, ks::AltL}, 'a');
    EXPECT_TRUE(QTest::qWaitFor([&] { return !actions.isEmpty(); }, 3000));
    EXPECT_EQ(actions, QList<HotKeyAction>{HotKeyAction::captureRegion});
}

}  // namespace
}  // namespace klipta
