// The semantic model runtime: OpenCV's dnn module on the CPU. Built into the
// runtime module the application loads on first use, and into the model
// probe. Every error of OpenCV ends here as a text; nothing is thrown out.

#include <new>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>

#include "smartselection/model/SemanticModelDescription.h"
#include "smartselection/model/SemanticNetwork.h"

namespace klipta::smartselection {

namespace {

// What the exception being handled says: OpenCV's own text, or any other's.
std::string currentError() {
    try {
        throw;
    } catch (const cv::Exception& exception) {
        return exception.msg;
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "unknown error";
    }
}

class OpenCVNetwork final : public SemanticNetwork {
public:
    explicit OpenCVNetwork(cv::dnn::Net net) : net_(std::move(net)) {}

    bool forward(const std::vector<float>& input, int side, Tensor& output,
                 std::string& error) override {
        if (side < 1 || input.size() != std::size_t(3) * std::size_t(side) * std::size_t(side)) {
            error = "the input does not have 3 planes of side x side values";
            return false;
        }
        try {
            const int shape[] = {1, 3, side, side};
            // OpenCV only reads the blob.
            const cv::Mat blob(4, shape, CV_32F, const_cast<float*>(input.data()));
            net_.setInput(blob);
            cv::Mat result = net_.forward();
            if (result.type() != CV_32F) {
                error = "the network's output is not 32-bit floating point";
                return false;
            }
            if (!result.isContinuous()) {
                result = result.clone();
            }
            output.dims.assign(result.size.p, result.size.p + result.dims);
            const auto* values = reinterpret_cast<const float*>(result.data);
            output.values.assign(values, values + result.total());
            return true;
        } catch (...) {
            error = currentError();
        }
        return false;
    }

private:
    cv::dnn::Net net_;
};

std::unique_ptr<SemanticNetwork> readNetwork(std::string_view bytes, std::string& error) {
    if (onnxModelRefersToExternalData(bytes)) {
        error = "model.onnx cannot be read or refers to external data files";
        return nullptr;
    }
    // The reader reports what it refuses through its exceptions; its log
    // lines would only repeat them.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    try {
        // Read from memory: the network is never resolved against files
        // beside it.
        cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
        if (net.empty()) {
            error = "model.onnx holds no network";
            return nullptr;
        }
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        return std::make_unique<OpenCVNetwork>(std::move(net));
    } catch (...) {
        error = currentError();
    }
    return nullptr;
}

const SemanticRuntime kRuntime{&readNetwork};

}  // namespace

}  // namespace klipta::smartselection

extern "C" __attribute__((visibility("default"))) const klipta::smartselection::SemanticRuntime*
klipta_semantic_runtime() {
    return &klipta::smartselection::kRuntime;
}
