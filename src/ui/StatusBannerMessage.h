#pragma once

#include <QString>

namespace klipta {

// What a transient status message is about; it picks the toast's symbol and
// colour.
enum class StatusBannerKind { success, info, error };

// A transient status message: the preview editor and the gallery each publish
// an optional one, and decide when to set and clear it.
struct StatusBannerMessage {
    QString text;
    StatusBannerKind kind = StatusBannerKind::info;
    // Stays until the user closes it, instead of leaving by itself: for what
    // the user must not miss, such as an image that is not complete.
    bool lasting = false;

    friend bool operator==(const StatusBannerMessage&, const StatusBannerMessage&) = default;
};

}  // namespace klipta
