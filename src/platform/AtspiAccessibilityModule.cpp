// The entry point of the AT-SPI module (libklipta-atspi.so).

#include "platform/AtspiAccessibilityTree.h"

namespace klipta {
namespace {

std::shared_ptr<AccessibilityTree> make(std::function<bool()> busEnabled) {
    return std::make_shared<AtspiAccessibilityTree>(std::move(busEnabled));
}

const AtspiAccessibilityModule kModule{&make};

}  // namespace
}  // namespace klipta

extern "C" __attribute__((visibility("default"))) const klipta::AtspiAccessibilityModule*
klipta_atspi_accessibility() {
    return &klipta::kModule;
}
