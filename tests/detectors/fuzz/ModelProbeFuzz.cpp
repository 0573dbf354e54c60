// libFuzzer target of OpenCV's ONNX reader, fed through the model probe as the
// application feeds every model it has not loaded safely before: the fuzzed
// bytes are model.onnx, the committed test model's description is model.json.
// Whatever the reader does with them (it crashes on some), the probe ends
// with a verdict and this process goes on. KLIPTA_MODEL_PROBE names the probe.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "smartselection/model/ModelProbe.h"

namespace {

const std::string& probe() {
    static const std::string path = [] {
        const char* value = std::getenv("KLIPTA_MODEL_PROBE");
        return std::string(value ? value : "");
    }();
    return path;
}

const std::string& description() {
    static const std::string bytes = [] {
        std::ifstream file("tests/detectors/fixtures/ui-groups-detection.mlmodelc/model.json",
                           std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (probe().empty() || description().empty()) {
        std::abort();
    }
    const std::string_view network(reinterpret_cast<const char*>(data), size);
    const auto outcome = klipta::smartselection::model::runProbe(probe(), description(), network,
                                                                 std::chrono::seconds(30));
    // A probe that could not run says nothing about the model.
    if (outcome.kind == klipta::smartselection::model::ProbeOutcome::Kind::notRun) {
        std::abort();
    }
    return 0;
}
