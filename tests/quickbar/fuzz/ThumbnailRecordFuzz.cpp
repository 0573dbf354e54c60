// libFuzzer target of the reader of kept thumbnails: any bytes, never a
// crash, and a thumbnail only for a well-formed record's own key and within
// the size that key asks for.
#include <algorithm>
#include <cstdlib>

#include "quickbar/ThumbnailCacheRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace klipta;
    const std::span<const std::uint8_t> bytes(data, size);
    const auto parsed = thumbnailrecord::parse(bytes);
    if (!parsed) {
        return 0;
    }
    const thumbnailrecord::Key key = parsed->key;
    // A key the record was not made for never gives a thumbnail.
    thumbnailrecord::Key other = key;
    other.modifiedMs ^= 1;
    if (thumbnailrecord::read(bytes, other)) {
        std::abort();
    }
    const auto thumbnail = thumbnailrecord::read(bytes, key);
    if (thumbnail && (thumbnail->width < 1 || thumbnail->height < 1 ||
                      thumbnail->width > static_cast<int>(key.maxPixelSize) ||
                      thumbnail->height > static_cast<int>(key.maxPixelSize) ||
                      thumbnail->pixels.size() !=
                          static_cast<size_t>(thumbnail->width) * thumbnail->height * 4)) {
        std::abort();
    }
    // What is read back is written back the same.
    const auto again = thumbnailrecord::encode(key, parsed->png);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) {
        std::abort();
    }
    return 0;
}
