#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QString>

#include "smartselection/model/SemanticModelDescription.h"

namespace klipta::smartselection {

// A loaded semantic model: the network of model.onnx with the description of
// model.json. The network runs in the model runtime module, loaded with the
// first model. Running it is not thread-safe, so every run holds the model's
// own lock; any number of providers may share one model.
class SemanticModel {
public:
    // One detection in the square model input, as fractions of its side
    // (origin top left).
    struct Detection {
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        double confidence = 0;
        std::string label;
    };

    // Loads the model folder at `path`, its files read through
    // model::ModelFiles; a network this user's application has not
    // loaded safely before goes through the model probe first
    // (model/ModelChecks.h). Throws CaptureError when the folder lacks
    // a file, the description is malformed, the network refers to data in
    // other files, is known to be damaged or cannot be read, or the runtime
    // module is missing. Blocks while the probe runs.
    static std::shared_ptr<SemanticModel> load(const QString& path);

    ~SemanticModel();

    const SemanticModelDescription& description() const;

    // The detections of `image`, letterboxed into the square input as if it
    // were drawn unscaled into a max(w, h) square of grey 114 (the odd row on
    // top, the odd column on the right) and that square scaled to the input:
    // the picture is scaled first and then padded, so no full-size square is
    // ever made. Only confidences of at least `minimumConfidence`, after
    // non-maximum suppression per label, unsorted. Throws CaptureError when
    // the network fails or its output does not match the description.
    std::vector<Detection> detect(const QImage& image, double minimumConfidence) const;

    // The model input for `image` (RGB888, inputSize × inputSize).
    static QImage letterboxed(const QImage& image, int inputSize);

private:
    struct Loaded;
    explicit SemanticModel(std::unique_ptr<Loaded> loaded);

    std::unique_ptr<Loaded> loaded_;
};

}  // namespace klipta::smartselection
