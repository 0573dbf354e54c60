#pragma once

#include <exception>
#include <stop_token>

namespace klipta {

// The run was asked to stop. Raster work checks for it at fixed intervals and
// gives up with this error; nothing partial is returned.
struct SmartSelectionCancelled : std::exception {
    const char* what() const noexcept override { return "smart selection cancelled"; }
};

inline void throwIfCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) {
        throw SmartSelectionCancelled();
    }
}

}  // namespace klipta
