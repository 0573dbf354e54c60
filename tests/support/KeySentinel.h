#pragma once

#include <algorithm>

#include <QSignalSpy>
#include <QTest>

#include "platform/KeyGrabber.h"
#include "support/XTestKeyboard.h"

namespace klipta::test {

// A combination a test's grabber takes besides the ones under test
// (Ctrl+Alt+Shift+F1). The server hands one client its key events in the
// order they happened, so once the sentinel's press has been read, every key
// pressed before it has been read too: a count taken then is final, and a
// test that expects no press needs not wait for one that might still come.
inline constexpr KeyCombination kSentinelKey{
    122, keymask::ctrlKey | keymask::altKey | keymask::shiftKey};

// Presses the sentinel and waits until `spy` (of a signal whose first
// argument is a T) has seen `sentinel`; then drops the sentinel's emissions
// from the spy. False if it never arrived.
template <typename T>
bool pressSentinel(XTestKeyboard& keyboard, QSignalSpy& spy, const T& sentinel) {
    keyboard.chord({keysym::ControlL, keysym::AltL, keysym::ShiftL}, keysym::F1);
    const auto isSentinel = [&](const QList<QVariant>& args) {
        return args.at(0).value<T>() == sentinel;
    };
    const bool arrived =
        QTest::qWaitFor([&] { return std::any_of(spy.cbegin(), spy.cend(), isSentinel); }, 10000);
    spy.removeIf(isSentinel);
    return arrived;
}

}  // namespace klipta::test
