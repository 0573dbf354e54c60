#pragma once

namespace klipta::animations {

// The process-wide switch for interface animations (fades, slides). Tests turn
// it off so that a fade completes at once; the application leaves it on.
bool enabled();
void setEnabled(bool on);

}  // namespace klipta::animations
