#include <xcb/xcb.h>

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
        xcb_change_property(x_->get(), XCB_PROP_MODE_REPLACE, window_, type, type, 8,
                            static_cast<uint32_t>(settings.size()), settings.data());
        xcb_set_selection_owner(x_->get(), window_, x_->atom("_XSETTINGS_S0"), XCB_CURRENT_TIME);
        XcbReply<xcb_get_input_focus_reply_t> sync(
            xcb_get_input_focus_reply(x_->get(), xcb_get_input_focus(x_->get()), nullptr));
        return true;
    }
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
std::vector<uint8_t> animations(int32_t value) {
    const std::string name = "Gtk/EnableAnimations";
    std::vector<uint8_t> b = {
        0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, static_cast<uint8_t>(name.size()), 0};
    b.insert(b.end(), name.begin(), name.end());
    while (b.size() % 4 != 0) {
        b.push_back(0);
    }
    for (uint32_t v : {1u, static_cast<uint32_t>(value)}) {
        for (int i = 0; i < 4; ++i) {
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    return b;
}

TEST(DesktopMotionX11Test, TheSettingsDaemonsAnimationSwitchIsRead) {
    EXPECT_EQ(desktopAnimationsEnabled(), std::nullopt) << "a settings daemon already runs";
    {
        SettingsDaemon daemon;
        ASSERT_TRUE(daemon.start(animations(0)));
        EXPECT_EQ(desktopAnimationsEnabled(), false);
    }
    {
        SettingsDaemon daemon;
        ASSERT_TRUE(daemon.start(animations(1)));
        EXPECT_EQ(desktopAnimationsEnabled(), true);
    }
    EXPECT_EQ(desktopAnimationsEnabled(), std::nullopt);
}

}  // namespace
}  // namespace klipta
