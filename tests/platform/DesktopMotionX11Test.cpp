/*
 * Checks against a real X server that X11DesktopMotion reads the desktop's animation setting and
 * keeps up with its changes. SettingsDaemon publishes bytes built by integerSetting on a window of
 * its own connection, and the monitor has to find and follow them through the server. Each
 * publishing step ends with a round trip, so the server has handled it before the test goes on.
 * After that, becomes() runs the Qt event loop until the monitor reports the expected value or
 * five seconds pass.
 */
#include <xcb/xcb.h>

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/DesktopMotion.h"
#include "platform/XcbConnection.h"

namespace klipta {
namespace {

// Plays the desktop's settings daemon on the test's X server: owns the
// XSETTINGS selection with a window that carries the settings.
class SettingsDaemon {
public:
    SettingsDaemon() : x_(XcbConnection::open()) {}
    ~SettingsDaemon() { stop(); }

    bool start(const std::vector<uint8_t>& settings) {
        if (!x_) {
            return false;
        }
        window_ = xcb_generate_id(x_->get());
        xcb_create_window(x_->get(), XCB_COPY_FROM_PARENT, window_, x_->root(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const xcb_atom_t type = x_->atom("_XSETTINGS_SETTINGS");
        // The property is written before the selection is claimed, so whoever looks up the new
        // owner finds the settings already there.
        xcb_change_property(x_->get(), XCB_PROP_MODE_REPLACE, window_, type, type, 8,
                            static_cast<uint32_t>(settings.size()), settings.data());
        xcb_set_selection_owner(x_->get(), window_, x_->atom("_XSETTINGS_S0"), XCB_CURRENT_TIME);
        // The focus itself is of no interest. The server handles a connection's requests in order,
        // so this reply shows that the earlier ones are done.
        XcbReply<xcb_get_input_focus_reply_t> sync(
            xcb_get_input_focus_reply(x_->get(), xcb_get_input_focus(x_->get()), nullptr));
        return true;
    }
    // Rewrites the settings, as a daemon does on every change.
    void update(const std::vector<uint8_t>& settings) {
        // Needs a successful start() first, because the connection and window are used unchecked.
        const xcb_atom_t type = x_->atom("_XSETTINGS_SETTINGS");
        xcb_change_property(x_->get(), XCB_PROP_MODE_REPLACE, window_, type, type, 8,
                            static_cast<uint32_t>(settings.size()), settings.data());
        XcbReply<xcb_get_input_focus_reply_t> sync(
            xcb_get_input_focus_reply(x_->get(), xcb_get_input_focus(x_->get()), nullptr));
    }
    // Destroying the window also gives up the selection it owned, which is how the daemon "quits".
    // Clearing window_ makes a second call, such as the destructor's, do nothing.
    void stop() {
        if (x_ && window_ != XCB_WINDOW_NONE) {
            xcb_destroy_window(x_->get(), window_);
            window_ = XCB_WINDOW_NONE;
            XcbReply<xcb_get_input_focus_reply_t> sync(
                xcb_get_input_focus_reply(x_->get(), xcb_get_input_focus(x_->get()), nullptr));
        }
    }

private:
    std::unique_ptr<XcbConnection> x_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
};

// One integer setting, little-endian.
std::vector<uint8_t> integerSetting(const std::string& name, int32_t value) {
    // The name length sits in a single byte here, so a name can have at most 255 bytes.
    std::vector<uint8_t> b = {
        0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, static_cast<uint8_t>(name.size()), 0};
    b.insert(b.end(), name.begin(), name.end());
    // The fixed part is 16 bytes. "Gtk/EnableAnimations" adds 20 and needs no padding, while
    // "Gtk/CursorBlink" adds 15 and gets one zero byte to reach 32.
    while (b.size() % 4 != 0) {
        b.push_back(0);
    }
    // The cast to unsigned makes the shifts well defined for negative values too; a 1 is written
    // as 1, 0, 0, 0.
    for (uint32_t v : {1u, static_cast<uint32_t>(value)}) {
        for (int i = 0; i < 4; ++i) {
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    return b;
}

std::vector<uint8_t> animations(int32_t value) {
    return integerSetting("Gtk/EnableAnimations", value);
}

// An empty optional equals only another empty one, so "no setting" is never mistaken for "off".
bool becomes(const DesktopMotion& motion, std::optional<bool> expected) {
    return QTest::qWaitFor([&] { return motion.animationsEnabled() == expected; }, 5000);
}

// The switch is read when the monitor starts and followed afterwards, as the
// settings daemon changes it, quits, or another daemon takes over: the
// reduce-motion wish is the desktop's current one at every use.
TEST(DesktopMotionX11Test, TheSettingsDaemonsAnimationSwitchIsFollowed) {
    {
        // The inner scope ends this daemon before the next monitor opens, so that one starts
        // without any settings.
        SettingsDaemon running;
        ASSERT_TRUE(running.start(animations(0)));
        const std::unique_ptr<X11DesktopMotion> atStart = X11DesktopMotion::open();
        ASSERT_NE(atStart, nullptr);
        // Compared without running the event loop, so open() itself must have read the value.
        EXPECT_EQ(atStart->animationsEnabled(), false) << "read at once";
    }

    const std::unique_ptr<X11DesktopMotion> motion = X11DesktopMotion::open();
    ASSERT_NE(motion, nullptr);
    ASSERT_TRUE(motion->followsDaemonChanges());
    EXPECT_EQ(motion->animationsEnabled(), std::nullopt) << "no settings daemon runs";
    QSignalSpy changes(motion.get(), &DesktopMotion::animationsEnabledChanged);
    {
        SettingsDaemon daemon;
        ASSERT_TRUE(daemon.start(animations(1)));
        EXPECT_TRUE(becomes(*motion, true)) << "a daemon starts";
        daemon.update(animations(0));
        EXPECT_TRUE(becomes(*motion, false)) << "the switch is turned";
        // The write replaces the whole property, so the animation setting disappears, which must
        // read as unknown rather than as off.
        daemon.update(integerSetting("Gtk/CursorBlink", 1));
        EXPECT_TRUE(becomes(*motion, std::nullopt)) << "the setting is gone";
        daemon.update(animations(0));
        EXPECT_TRUE(becomes(*motion, false));
    }
    EXPECT_TRUE(becomes(*motion, std::nullopt)) << "the daemon quits";
    {
        SettingsDaemon replacement;
        ASSERT_TRUE(replacement.start(animations(1)));
        EXPECT_TRUE(becomes(*motion, true)) << "another daemon takes over";
    }
    EXPECT_TRUE(becomes(*motion, std::nullopt));
    // The spy was attached after opening, so it sees only the changes: on, off, unknown, off,
    // unknown, on, unknown.
    EXPECT_EQ(changes.size(), 7) << "one announcement per change";
}

}  // namespace
}  // namespace klipta
