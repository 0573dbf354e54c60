/*
 * Keeps one atomic flag, on at start, that threads may read and set without a lock.
 */
#include "core/Animations.h"

#include <atomic>

namespace klipta::animations {

namespace {
std::atomic<bool> g_enabled{true};
}

bool enabled() {
    return g_enabled.load(std::memory_order_relaxed);
}

void setEnabled(bool on) {
    g_enabled.store(on, std::memory_order_relaxed);
}

}  // namespace klipta::animations
