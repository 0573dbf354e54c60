#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace klipta::smartselection {

// What model.json says about the network in model.onnx beside it: the
// square input it takes and how to read its one output.
//
//   {"inputSize": 640, "labels": ["AXWindow", "AXButton", …],
//    "boxFormat": "xyxy" | "cxcywh", "boxUnits": "normalized" | "pixels",
//    "objectness": false, "transposed": false, "nmsThreshold": 0.45}
//
// The input is RGB, 0…1, NCHW, inputSize × inputSize. The output holds one
// row per detection (one column per detection when transposed): four box
// values in the input's coordinates (top-left origin), an objectness score
// when `objectness`, then one score per label. Pure byte work without Qt,
// so that it can be fuzzed on its own.
struct SemanticModelDescription {
    enum class BoxFormat { xyxy, cxcywh };

    int inputSize = 0;
    std::vector<std::string> labels;
    BoxFormat boxFormat = BoxFormat::xyxy;
    // Boxes as fractions of the input side, else in input pixels.
    bool normalizedBoxes = true;
    bool objectness = false;
    bool transposed = false;
    // Overlap (intersection over union) above which the weaker of two boxes
    // of one label is dropped.
    double nmsThreshold = 0.45;

    // The description in `json`; nothing, with the reason in `error`, when it
    // is not a well-formed description (input size 1…4096, 1…1000 labels,
    // threshold 0…1, known values only).
    static std::optional<SemanticModelDescription> parse(std::string_view json, std::string* error);
};

// True when the ONNX model in `bytes` keeps a tensor's data in another file
// (external data), or when its structure cannot be read: such a model would
// make the loader open files beside it, so it is refused before loading.
bool onnxModelRefersToExternalData(std::string_view bytes);

}  // namespace klipta::smartselection
