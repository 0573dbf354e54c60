#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace klipta::smartselection {

// The network of a semantic model (the bytes of model.onnx) as the model
// runtime runs it. The runtime, OpenCV's dnn module, is a large library that
// most sessions never need: it lives in a module of its own that the
// application loads when a model is first loaded, and in the model probe.
// This header is all that both sides share: plain types only, no exception
// ever crosses it. Without Qt, so that the probe and the fuzz targets build
// it on their own.
class SemanticNetwork {
public:
    // One output of a run: its dimensions and its values, row-major.
    struct Tensor {
        std::vector<int> dims;
        std::vector<float> values;
    };

    virtual ~SemanticNetwork() = default;

    // Runs the network on `input`, three planes (red, green, blue) of
    // side × side values from 0 to 1. False with `error` when the run fails.
    // Not thread-safe.
    virtual bool forward(const std::vector<float>& input, int side, Tensor& output,
                         std::string& error) = 0;
};

// What the runtime module offers.
struct SemanticRuntime {
    // Reads a network from the bytes of model.onnx; null with `error` when the
    // bytes are no network the runtime can run, or when they refer to data in
    // other files (the network is never resolved against files beside it).
    std::unique_ptr<SemanticNetwork> (*read)(std::string_view bytes, std::string& error);
};

// The file name of the runtime module and its one exported entry point.
inline constexpr char kSemanticRuntimeModule[] = "libklipta-semantic-runtime.so";
inline constexpr char kSemanticRuntimeEntry[] = "klipta_semantic_runtime";

}  // namespace klipta::smartselection

extern "C" const klipta::smartselection::SemanticRuntime* klipta_semantic_runtime();
