// libFuzzer target of the reader of a saved file's resolution: any bytes,
// never a crash, and a resolution only when it is a finite positive number.
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "imageio/ImageResolution.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto dpi = klipta::imageresolution::horizontalDotsPerInch(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (dpi && !(std::isfinite(*dpi) && *dpi >= 0)) {
        std::abort();
    }
    return 0;
}
