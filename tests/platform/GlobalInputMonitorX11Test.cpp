/*
 * Injects button and key presses through the XTEST extension on one connection and checks that the
 * monitor reports them as signals while it runs. The main case goes through start, stop and a
 * second start, emptying its spies between steps so that each expectation reads the press just
 * made. A separate case checks the translation from X keysyms to Qt keys without any server.
 */
#include <xcb/xtest.h>

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/GlobalInputMonitor.h"
#include "support/XTestKeyboard.h"

namespace klipta {
namespace {

// Sends a press and its release, so no button stays held for the next step, then syncs the
// connection to push both out.
void clickButton(test::XTestKeyboard& input, int button) {
    xcb_connection_t* c = input.connection().get();
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, static_cast<uint8_t>(button), XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, static_cast<uint8_t>(button), XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
    input.sync();
}

TEST(GlobalInputMonitorX11Test, SeesPressesMadeAnywhereOnlyWhileRunning) {
    test::XTestKeyboard input;
    ASSERT_TRUE(input.isReady());
    X11GlobalInputMonitor monitor;
    QSignalSpy buttons(&monitor, &GlobalInputMonitor::buttonPressed);
    QSignalSpy keys(&monitor, &GlobalInputMonitor::keyPressed);
    ASSERT_TRUE(monitor.start());
    EXPECT_TRUE(monitor.isRunning());

    clickButton(input, 3);
    ASSERT_TRUE(buttons.wait(5000));
    // Taking the entry out leaves the next press at the front of the list.
    EXPECT_EQ(buttons.takeFirst().at(0).toInt(), 3);
    clickButton(input, 4);  // a wheel notch
    ASSERT_TRUE(buttons.wait(5000));
    EXPECT_EQ(buttons.takeFirst().at(0).toInt(), 4);

    input.chord({test::keysym::ControlL}, ',');
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Control's own press may be reported ahead of the comma, so the whole list is
            // searched instead of its first entry.
            for (const QList<QVariant>& k : keys) {
                if (k.at(0).toInt() == Qt::Key_Comma) {
                    return true;
                }
            }
            return false;
        },
        5000));
    for (const QList<QVariant>& k : keys) {
        if (k.at(0).toInt() == Qt::Key_Comma) {
            // The signal's second argument carries the modifiers held at the press, here Control
            // alone.
            EXPECT_EQ(k.at(1).value<Qt::KeyboardModifiers>(), Qt::ControlModifier);
        }
    }
    keys.clear();
    input.chord({}, 0xff1b);  // Escape
    ASSERT_TRUE(keys.wait(5000));
    EXPECT_EQ(keys.takeFirst().at(0).toInt(), Qt::Key_Escape);

    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
    buttons.clear();
    clickButton(input, 1);

    // The press made while it was stopped must neither be seen then nor come
    // late after the start: the first press seen is the one made after it.
    ASSERT_TRUE(monitor.start()) << "and it starts again";
    // A different button from the one clicked while stopped: a late report of that click would
    // show up as 1 instead of 2.
    clickButton(input, 2);
    ASSERT_TRUE(buttons.wait(5000));
    EXPECT_EQ(buttons.takeFirst().at(0).toInt(), 2) << "nothing once stopped";
    EXPECT_TRUE(buttons.isEmpty());
}

TEST(GlobalInputMonitorTest, NamesTheKeysOfKeysyms) {
    EXPECT_EQ(qtKeyForKeysym(0xff1b), Qt::Key_Escape);
    EXPECT_EQ(qtKeyForKeysym(','), Qt::Key_Comma);
    EXPECT_EQ(qtKeyForKeysym('c'), Qt::Key_C);
    // Both letter cases give the same Qt key, as Qt::Key_C does not tell them apart.
    EXPECT_EQ(qtKeyForKeysym('C'), Qt::Key_C);
    EXPECT_EQ(qtKeyForKeysym(0xff54), Qt::Key_Down);
    // A keysym with no counterpart in the mapping gives 0.
    EXPECT_EQ(qtKeyForKeysym(0x1008ff11), 0);  // a media key
}

}  // namespace
}  // namespace klipta
