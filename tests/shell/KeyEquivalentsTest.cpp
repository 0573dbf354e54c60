/*
 * Delivers key presses to widgets and counts which of them come out as KeyEquivalents::triggered.
 * A press counts only if no widget on the way up to the window accepts it and its key, modifiers
 * and repeat flag fit a registered combination. The signal comes on a later turn of the event
 * loop, so both tests process events before they look at the counters.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "shell/KeyEquivalents.h"
#include "shell/TrayController.h"

namespace klipta {
namespace {

// A widget that takes every key, as a shortcut recorder does.
class KeyTaker final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // QWidget's own handler ignores a key it has no use for, and Qt then offers it to the parent.
    // Accepting it here stops that climb, so the window never gets the key.
    void keyPressEvent(QKeyEvent* event) override { event->accept(); }
};

// The settings and quit keys work wherever the focus is in a window, unless
// the focused widget keeps the key for itself.
TEST(KeyEquivalentsTest, AKeyThatReachesAWindowUnhandledRunsItsAction) {
    int settings = 0;
    int quits = 0;
    KeyEquivalents keys;
    keys.add(kSettingsKey);
    keys.add(kQuitKey);
    // Whatever is not the quit key counts as settings, so a wrong combination also shows up in a
    // counter.
    QObject::connect(&keys, &KeyEquivalents::triggered,
                     [&](QKeyCombination key) { ++(key == kQuitKey ? quits : settings); });

    // The window is never shown: events are sent straight to their target, so neither focus nor
    // exposure matters.
    QWidget window;
    auto* field = new QLineEdit(&window);
    auto* taker = new KeyTaker(&window);
    taker->move(0, 40);

    struct Case {
        const char* name;
        QWidget* target;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool autoRepeat;
        int settings;
        int quits;
    };
    const Case cases[] = {
        {"quit from a text field", field, Qt::Key_Q, Qt::ControlModifier, false, 0, 1},
        {"settings from a text field", field, Qt::Key_Comma, Qt::ControlModifier, false, 1, 0},
        {"settings on the window", &window, Qt::Key_Comma, Qt::ControlModifier, false, 1, 0},
        {"the keypad's flag aside", &window, Qt::Key_Q, Qt::ControlModifier | Qt::KeypadModifier,
         false, 0, 1},
        {"a widget that takes the key", taker, Qt::Key_Q, Qt::ControlModifier, false, 0, 0},
        {"another modifier", &window, Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier, false, 0,
         0},
        {"no modifier", field, Qt::Key_Q, Qt::NoModifier, false, 0, 0},
        {"held down", &window, Qt::Key_Q, Qt::ControlModifier, true, 0, 0},
    };
    for (const Case& c : cases) {
        // The lambda above counts into these two by reference; without the reset a case would
        // inherit the counts of the one before.
        settings = 0;
        quits = 0;
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, QString(), c.autoRepeat);
        QApplication::sendEvent(c.target, &press);
        // Without this turn of the loop the counts would still be zero, and the cases that expect
        // nothing would pass for the wrong reason.
        QCoreApplication::processEvents();
        EXPECT_EQ(settings, c.settings) << c.name;
        EXPECT_EQ(quits, c.quits) << c.name;
    }
}

TEST(KeyEquivalentsTest, KeysDoNothingOnceTheObjectIsGone) {
    int quits = 0;
    QWidget window;
    {
        KeyEquivalents keys;
        keys.add(kQuitKey);
        QObject::connect(&keys, &KeyEquivalents::triggered, [&] { ++quits; });
        // Announced on a later turn, which this object does not live to see.
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    }
    // The press inside the block leaves an announcement pending when the object dies, and this one
    // comes when no object is left. Processing events afterwards gives either a chance to run
    // wrongly before the count is read.
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(quits, 0);
}

}  // namespace
}  // namespace klipta
