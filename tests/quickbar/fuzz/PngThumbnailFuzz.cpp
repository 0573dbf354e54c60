// libFuzzer target of the PNG thumbnail decoder: any bytes, never a crash,
// and a thumbnail only within the size asked for.
#include <cstdlib>

#include "quickbar/PngThumbnailDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const int limit : {1, 7, 64}) {
        const auto thumbnail = klipta::pngthumbnail::decode(data, size, limit);
        if (thumbnail && (thumbnail->width < 1 || thumbnail->height < 1 ||
                          thumbnail->width > limit || thumbnail->height > limit ||
                          thumbnail->pixels.size() !=
                              static_cast<size_t>(thumbnail->width) * thumbnail->height)) {
            std::abort();
        }
    }
    return 0;
}
