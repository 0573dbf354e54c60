#pragma once

#include <QString>

// Texts about the two grants that read differently on the Linux desktop than
// the names suggest: "screen recording" is an X11 session whose screen the
// application may read, "accessibility" is XTest plus the desktop's
// assistive-technology support (AT-SPI), which a request switches on.
namespace klipta::permissiontexts {

inline QString accessibilityNote() {
    return QStringLiteral("在 Linux 上即 XTest 与桌面辅助技术（AT-SPI），授权时会开启 AT-SPI。");
}

// A missing-accessibility explanation followed by what the grant is here.
inline QString withAccessibilityNote(const QString& text) {
    return text + accessibilityNote();
}

// The request button once the grant was asked for: it opens the desktop's
// settings.
inline QString openDesktopSettings() {
    return QStringLiteral("打开桌面设置");
}

inline QString guideScreenRecordingMissing() {
    return QStringLiteral("用于读取窗口列表并捕获屏幕内容，需要 X11 会话，开启后需重启应用生效。");
}

inline QString waylandNotice() {
    return QStringLiteral(
        "当前为 Wayland 会话：截图与全局快捷键需要 X11 会话，请注销后选择 X11（Xorg）会话再打开 "
        "Klipta。");
}

}  // namespace klipta::permissiontexts
