/*
 * Feeds displayserver::detect made-up environments and compares the session it names, so the
 * result does not depend on the session the tests run in.
 */
#include "platform/DisplayServer.h"

#include <gtest/gtest.h>

namespace klipta {
namespace {

TEST(DisplayServerTest, DetectsTheSessionFromItsEnvironment) {
    struct Case {
        const char* sessionType;
        const char* waylandDisplay;
        const char* display;
        DisplayServer expected;
    };
    // The session type decides where it names a display system, whatever its letter case. With no
    // type given, a Wayland display wins over an X11 one, and with neither the answer is None.
    const Case cases[] = {
        {"x11", "", ":0", DisplayServer::X11},
        {"", "", ":1", DisplayServer::X11},
        {"wayland", "", ":0", DisplayServer::Wayland},  // XWayland is not enough
        {"Wayland", "", "", DisplayServer::Wayland},
        {"", "wayland-0", ":0", DisplayServer::Wayland},
        {"tty", "", "", DisplayServer::None},
        {"", "", "", DisplayServer::None},
    };
    for (const Case& c : cases) {
        QProcessEnvironment environment;
        auto set = [&](const char* name, const char* value) {
            // An empty table entry leaves the variable unset.
            if (*value != '\0') {
                environment.insert(QLatin1String(name), QLatin1String(value));
            }
        };
        set("XDG_SESSION_TYPE", c.sessionType);
        set("WAYLAND_DISPLAY", c.waylandDisplay);
        set("DISPLAY", c.display);
        EXPECT_EQ(displayserver::detect(environment), c.expected)
            << c.sessionType << "/" << c.waylandDisplay << "/" << c.display;
    }
}

}  // namespace
}  // namespace klipta
