#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <QColor>

namespace klipta {

// The colours an XEmbed system tray asks its icons to draw in, from the
// `_NET_SYSTEM_TRAY_COLORS` property of its manager window: the panel's
// foreground, then the colours for errors, warnings and success.
struct SystemTrayColors {
    QColor foreground;
    QColor error;
    QColor warning;
    QColor success;

    friend bool operator==(const SystemTrayColors&, const SystemTrayColors&) = default;
};

namespace systemtray {

// The property's twelve values (red, green and blue of each colour, 0 to
// 65535). Nothing for fewer values or one out of range; values after the
// twelfth are ignored.
std::optional<SystemTrayColors> parseColors(const std::uint32_t* values, std::size_t count);

// The colours the tray manager of the default screen advertises, read from
// an own X connection; nothing without an X server, a tray manager or the
// property.
std::optional<SystemTrayColors> readColors();

}  // namespace systemtray

}  // namespace klipta
