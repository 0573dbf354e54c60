// libFuzzer target of the image header reader: any bytes, never a crash, a
// size only with both sides positive, a resolution only as a finite number
// not below zero, and a PNG's end never past the data.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "imageio/ImageHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace klipta::imageheader;
    const ReadAt read = [&](std::uint64_t offset, unsigned char* buffer,
                            std::size_t length) -> long {
        if (offset >= size) {
            return 0;
        }
        const std::size_t n = length < size - offset ? length : size - offset;
        std::memcpy(buffer, data + offset, n);
        return static_cast<long>(n);
    };
    const auto result = readPixelSize(read);
    if (result && (result->width == 0 || result->height == 0)) {
        std::abort();
    }
    if (const auto dpi = horizontalDotsPerInch(read); dpi && !(std::isfinite(*dpi) && *dpi >= 0)) {
        std::abort();
    }
    if (const auto end = pngEnd(read); end && *end > size) {
        std::abort();
    }
    (void)sniff(data, size);
    return 0;
}
