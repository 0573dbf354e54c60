#pragma once

#include <QHash>
#include <QList>

#include "platform/KeyGrabber.h"

namespace klipta::test {

// Escape without modifiers, the key the overlay grabs to cancel.
inline constexpr KeyCombination kEscape{53, 0};

// An in-memory keyboard for unit tests: grabs succeed unless a combination was
// marked as held by another program, and press() simulates a key press.
class FakeKeyGrabber : public KeyGrabber {
public:
    bool available = true;
    // Combinations another program holds, and what a grab of them answers.
    QHash<KeyCombination, GrabStatus> refusals;
    // Every grab and ungrab the registry asked for, in order ("+" grab, "-" ungrab).
    QList<QPair<char, KeyCombination>> calls;
    QList<KeyCombination> grabbed;

    bool isAvailable() const override { return available; }

    GrabStatus grab(KeyCombination combination) override {
        calls.append({'+', combination});
        if (!available) {
            return GrabStatus::Unavailable;
        }
        if (const auto it = refusals.constFind(combination); it != refusals.constEnd()) {
            return it.value();
        }
        grabbed.append(combination);
        return GrabStatus::Grabbed;
    }

    void ungrab(KeyCombination combination) override {
        calls.append({'-', combination});
        grabbed.removeOne(combination);
    }

    // A press reaches the owners only while the combination is grabbed, as on
    // a real server.
    void press(KeyCombination combination) {
        if (grabbed.contains(combination)) {
            Q_EMIT pressed(combination);
        }
    }
};

}  // namespace klipta::test
