#pragma once

#include <QString>

namespace klipta {

// PROVISIONAL until the UI kit's banner value lands.
enum class StatusBannerKind { success, info, error };

struct StatusBannerMessage {
    QString text;
    StatusBannerKind kind = StatusBannerKind::info;
    friend bool operator==(const StatusBannerMessage&, const StatusBannerMessage&) = default;
};

}  // namespace klipta
