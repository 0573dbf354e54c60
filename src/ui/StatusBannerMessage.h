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

    friend bool operator==(const StatusBannerMessage&, const StatusBannerMessage&) = default;
};

}  // namespace klipta
