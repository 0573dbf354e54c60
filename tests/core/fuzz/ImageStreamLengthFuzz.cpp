// libFuzzer target of the reader of where a picture's stream ends: any bytes,
// never a crash, and a length only within the file and the given bound.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/ImageStreamLength.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const klipta::imagestream::ReadAt read = klipta::imagestream::readFromMemory(file);
    const auto kind = klipta::imagestream::kindOf(file);
    // Every reader runs on every input, whatever the first bytes say, with a
    // bound above and below the file's size.
    for (const auto k : {kind, klipta::imagestream::Kind::png, klipta::imagestream::Kind::jpeg,
                         klipta::imagestream::Kind::webp}) {
        for (const std::uint64_t bound : {std::uint64_t(size) + 100, std::uint64_t(size / 2)}) {
            const auto length = klipta::imagestream::length(k, read, bound);
            if (length && (*length > size || *length > bound)) {
                std::abort();
            }
        }
    }
    return 0;
}
