/*
 * Runs the settings parser over arbitrary fuzzer input and drops the results, so a crash or
 * sanitizer report is what counts.
 */
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/XSettingsParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)klipta::xsettings::integerSetting(bytes, "Gtk/EnableAnimations");
    (void)klipta::xsettings::integerSetting(bytes, "");
    return 0;
}
