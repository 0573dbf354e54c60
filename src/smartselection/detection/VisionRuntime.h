#pragma once

#include <vector>

#include "platform/Concurrency.h"

class QImage;

namespace klipta::smartselection {

// The vision analysis (rectangles and text lines) on OpenCV's image
// processing, which lives in a module of its own that the application loads
// on the first smart selection. This header is all that both sides share: no
// exception ever crosses it.
struct VisionRuntime {
    enum class Outcome { done, stopped, failed };

    // One thing found, in the picture's pixels.
    struct Finding {
        double x = 0, y = 0, width = 0, height = 0;
        double confidence = 0;
        bool textLine = false;
    };

    // The rectangles first, then the text lines, of `image` shown at
    // `pixelsPerPoint`; `stopped` once `stop` is cancelled, `failed` when the
    // picture cannot be analysed.
    Outcome (*analyze)(const QImage& image, double pixelsPerPoint, Cancellation stop,
                       std::vector<Finding>& found);
};

inline constexpr char kVisionRuntimeModule[] = "libklipta-vision-runtime.so";
inline constexpr char kVisionRuntimeEntry[] = "klipta_vision_runtime";

}  // namespace klipta::smartselection

extern "C" const klipta::smartselection::VisionRuntime* klipta_vision_runtime();
