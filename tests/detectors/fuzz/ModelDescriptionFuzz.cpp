// libFuzzer target of the semantic model's description reader and of the
// check of its network for external data: any bytes, never a crash, and a
// description only within its limits.
#include <cstdlib>
#include <string_view>

#include "smartselection/model/SemanticModelDescription.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto description = klipta::smartselection::SemanticModelDescription::parse(bytes, &error);
    if (description && (description->inputSize < 1 || description->inputSize > 4096 ||
                        description->labels.empty() || !error.empty())) {
        std::abort();
    }
    if (!description && error.empty()) {
        std::abort();
    }
    (void)klipta::smartselection::onnxModelRefersToExternalData(bytes);
    return 0;
}
