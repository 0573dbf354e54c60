#pragma once

namespace klipta::test {

// How long a test waits for the sanitized application to come up (its bus
// name, socket, status item or first window, each at its first use) or to
// end. On a loaded machine its start alone can take tens of seconds, mostly
// in the dynamic loader; a wait ends as soon as the thing happens, so the
// bound costs nothing where the application is quick. The X11 test time-out
// (tests/CMakeLists.txt) leaves room for several such waits.
inline constexpr int kAppWaitMs = 60000;

}  // namespace klipta::test
