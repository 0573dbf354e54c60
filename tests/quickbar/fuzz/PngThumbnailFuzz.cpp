// libFuzzer target of the PNG thumbnail decoder: any bytes, never a crash,
// and a thumbnail only within the size asked for.
#include <cstdlib>

#include "quickbar/PngThumbnailDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A small pixel limit keeps every input, also one that declares a huge
    // picture, quick to decode.
    constexpr std::uint64_t kMaxPixels = 1 << 20;
    for (const int limit : {1, 7, 64}) {
        const auto result = klipta::pngthumbnail::decode(data, size, limit, kMaxPixels);
        const auto& thumbnail = result.thumbnail;
        if (thumbnail && (thumbnail->width < 1 || thumbnail->height < 1 ||
                          thumbnail->width > limit || thumbnail->height > limit ||
                          thumbnail->pixels.size() !=
                              static_cast<size_t>(thumbnail->width) * thumbnail->height * 4)) {
            std::abort();
        }
        if (thumbnail.has_value() != (result.failure == klipta::pngthumbnail::Failure::none)) {
            std::abort();
        }
    }
    return 0;
}
