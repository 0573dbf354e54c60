/*
 * Loads a detection network and its description from a model folder and runs it on images. Loading
 * parses the description, then reads the network into memory and gives the bytes to OpenCV.
 * Detection pads the image to a square, runs the network, decodes its output rows as the
 * description says, and removes weak, malformed and overlapping boxes. Errors raised by OpenCV
 * reach the caller as CaptureError. Concurrent detections share one network, whose use a mutex
 * serialises.
 */
#include "detectors/SmartSelectionSemanticModel.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <QFile>
#include <QFileInfo>
#include <QPainter>

#include "core/CaptureTypes.h"
#include "detectors/SmartSelectionModelLocations.h"

namespace klipta {

namespace {

constexpr int kLetterboxGrey = 114;
// Model files larger than this are not read.
constexpr qint64 kMaxNetworkBytes = qint64(1) << 30;
constexpr qint64 kMaxDescriptionBytes = 1 << 20;

// Never returns, which is what lets load() use the parsed description right after its check
// without another branch.
[[noreturn]] void failLoading(const QString& reason) {
    throw CaptureError(QStringLiteral("无法加载本地语义模型：") + reason);
}

QByteArray readModelFile(const QString& path, qint64 limit) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        failLoading(QFileInfo(path).fileName() + QStringLiteral("（") + file.errorString() +
                    QStringLiteral("）"));
    }
    // The size is tested before anything is read, so an oversized file never fills memory. A file
    // of exactly `limit` bytes is accepted.
    if (file.size() > limit) {
        failLoading(QFileInfo(path).fileName() + QStringLiteral(" 过大"));
    }
    return file.readAll();
}

}  // namespace

// detect() is const, yet setting the input and running the network change the network's state.
// Hence the mutable members: `net` may be used only with `mutex` held. The description is not
// written after loading and is read without the lock.
struct SmartSelectionSemanticModel::Loaded {
    SmartSelectionSemanticModelDescription description;
    mutable std::mutex mutex;
    mutable cv::dnn::Net net;
};

SmartSelectionSemanticModel::SmartSelectionSemanticModel(std::unique_ptr<Loaded> loaded)
    : loaded_(std::move(loaded)) {
}

// Defined here because destroying the unique_ptr needs the complete Loaded type.
SmartSelectionSemanticModel::~SmartSelectionSemanticModel() = default;

const SmartSelectionSemanticModelDescription& SmartSelectionSemanticModel::description() const {
    return loaded_->description;
}

std::shared_ptr<SmartSelectionSemanticModel> SmartSelectionSemanticModel::load(
    const QString& path) {
    if (!SmartSelectionModelLocations::isValidModelDirectory(path)) {
        failLoading(QStringLiteral("%1 不是含有 model.onnx 与 model.json 的文件夹").arg(path));
    }
    // The small description goes first: when it is bad, loading fails before a network of up to 1
    // GiB is read.
    const QByteArray json =
        readModelFile(path + QStringLiteral("/model.json"), kMaxDescriptionBytes);
    std::string error;
    auto description = SmartSelectionSemanticModelDescription::parse(
        std::string_view(json.constData(), std::size_t(json.size())), &error);
    if (!description) {
        failLoading(QString::fromStdString(error));
    }
    const QByteArray network =
        readModelFile(path + QStringLiteral("/model.onnx"), kMaxNetworkBytes);
    if (onnxModelRefersToExternalData(
            std::string_view(network.constData(), std::size_t(network.size())))) {
        failLoading(QStringLiteral("model.onnx 无法读取或引用了外部数据文件"));
    }
    auto loaded = std::make_unique<Loaded>();
    loaded->description = std::move(*description);
    try {
        // Read from memory: the network is never resolved against files
        // beside it.
        loaded->net = cv::dnn::readNetFromONNX(network.constData(), std::size_t(network.size()));
        if (loaded->net.empty()) {
            failLoading(QStringLiteral("model.onnx 不含网络"));
        }
        loaded->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        loaded->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    } catch (const cv::Exception& exception) {
        failLoading(QString::fromStdString(exception.msg));
    } catch (const std::bad_alloc&) {
        failLoading(QStringLiteral("内存不足"));
    }
    return std::shared_ptr<SmartSelectionSemanticModel>(
        new SmartSelectionSemanticModel(std::move(loaded)));
}

// Centres the image on a grey square, keeping its proportions. For 1920 × 1080 and an input size
// of 640, `side` is 1920, `padTop` 420 and `k` one third, so a 640 × 360 picture is drawn at (0,
// 140).
QImage SmartSelectionSemanticModel::letterboxed(const QImage& image, int inputSize) {
    QImage input(inputSize, inputSize, QImage::Format_RGB888);
    input.fill(QColor(kLetterboxGrey, kLetterboxGrey, kLetterboxGrey));
    const int w = image.width();
    const int h = image.height();
    if (w <= 0 || h <= 0) {
        return input;
    }
    const int side = std::max(w, h);
    const int padX = (side - w) / 2;
    // The grey band above the picture takes the odd row.
    const int padTop = side - h - (side - h) / 2;
    const double k = double(inputSize) / side;
    const int x = std::clamp(int(std::round(padX * k)), 0, inputSize - 1);
    const int y = std::clamp(int(std::round(padTop * k)), 0, inputSize - 1);
    // The lower limit keeps a very thin image visible: 5000 × 2 at 640 gives a height of 0.256,
    // which becomes 1 instead of 0. The upper limit keeps the picture on the canvas when offset
    // and size both round up.
    const int scaledWidth = std::clamp(int(std::round(w * k)), 1, inputSize - x);
    const int scaledHeight = std::clamp(int(std::round(h * k)), 1, inputSize - y);
    const QImage scaled =
        image.scaled(scaledWidth, scaledHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGB888);
    QPainter painter(&input);
    painter.drawImage(x, y, scaled);
    return input;
}

// The boxes returned are fractions of the padded square, not of `image`: a caller has to take the
// letterbox bands out again to get image positions. They come grouped by label in the
// description's order, the most confident first within a label.
std::vector<SmartSelectionSemanticModel::Detection> SmartSelectionSemanticModel::detect(
    const QImage& image, double minimumConfidence) const {
    const SmartSelectionSemanticModelDescription& description = loaded_->description;
    const int size = description.inputSize;
    const QImage input = letterboxed(image, size);
    const std::size_t labelCount = description.labels.size();
    // A row holds four box values, the objectness if there is one, then one score per label. With
    // 80 labels that makes 85 columns with objectness and 84 without.
    const int scoreOffset = description.objectness ? 5 : 4;
    const int width = scoreOffset + int(labelCount);

    struct Row {
        cv::Rect2d box;
        double confidence;
        int label;
    };
    std::vector<Row> rows;
    try {
        // The matrix borrows the pixels of `input`, which must therefore outlive it. The row
        // stride is passed because QImage pads rows to four bytes: 641 RGB pixels take 1923 bytes
        // but occupy 1924.
        const cv::Mat rgb(size, size, CV_8UC3, const_cast<uchar*>(input.constBits()),
                          std::size_t(input.bytesPerLine()));
        // Scales the bytes to 0…1. Red and blue are not swapped, since the letterboxed image is
        // already in RGB order.
        const cv::Mat blob = cv::dnn::blobFromImage(rgb, 1.0 / 255.0, cv::Size(), cv::Scalar(),
                                                    false, false, CV_32F);
        cv::Mat output;
        {
            // The lock spans input and run, so that two threads cannot mix their images. The
            // output is cloned before the lock is released because it may share memory that the
            // network's next run overwrites.
            std::lock_guard lock(loaded_->mutex);
            loaded_->net.setInput(blob);
            output = loaded_->net.forward().clone();
        }
        // [1, N, K], [N, K] or, transposed, [1, K, N] and [K, N].
        if (output.dims == 3 && output.size[0] == 1) {
            output = output.reshape(1, {output.size[1], output.size[2]});
        }
        if (output.dims != 2 || output.type() != CV_32F) {
            throw CaptureError(QStringLiteral("本地语义模型的输出与其描述不符。"));
        }
        // Afterwards there is one row per box in either case, which the column check and the loop
        // below rely on.
        if (description.transposed) {
            output = output.t();
        }
        // Must come before the rows are read: the indices below go up to width - 1 without a
        // further check.
        if (output.cols != width) {
            throw CaptureError(QStringLiteral("本地语义模型的输出与其描述不符。"));
        }
        const double unit = description.normalizedBoxes ? 1.0 : double(size);
        for (int r = 0; r < output.rows; ++r) {
            const float* v = output.ptr<float>(r);
            // The comparison is strict, so of equal scores the label listed first wins.
            int best = 0;
            for (int c = 1; c < int(labelCount); ++c) {
                if (v[scoreOffset + c] > v[scoreOffset + best]) {
                    best = c;
                }
            }
            double confidence = v[scoreOffset + best];
            if (description.objectness) {
                confidence *= v[4];
            }
            double x0, y0, x1, y1;
            if (description.boxFormat == SmartSelectionSemanticModelDescription::BoxFormat::xyxy) {
                x0 = v[0] / unit, y0 = v[1] / unit, x1 = v[2] / unit, y1 = v[3] / unit;
            } else {
                // From centre and size to edges: a centre of 320 and a width of 64 with a unit of
                // 640 give 0.45 and 0.55.
                x0 = (v[0] - v[2] / 2) / unit, y0 = (v[1] - v[3] / 2) / unit;
                x1 = (v[0] + v[2] / 2) / unit, y1 = (v[1] + v[3] / 2) / unit;
            }
            // Empty, inverted and non-finite boxes go here, so the overlap areas computed later
            // are taken from real rectangles.
            if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) ||
                !std::isfinite(y1) || x1 <= x0 || y1 <= y0) {
                continue;
            }
            // Below the threshold (or NaN): never a result, and not worth
            // the suppression's time.
            if (!(confidence >= minimumConfidence)) {
                continue;
            }
            rows.push_back({cv::Rect2d(x0, y0, x1 - x0, y1 - y0), confidence, best});
        }
    } catch (const cv::Exception& exception) {
        throw CaptureError(QStringLiteral("本地语义模型运行失败：") +
                           QString::fromStdString(exception.msg));
    }

    // Non-maximum suppression per label.
    std::vector<Detection> detections;
    const double threshold = description.nmsThreshold;
    // Labels are handled separately, so two overlapping boxes with different labels both survive.
    for (std::size_t label = 0; label < labelCount; ++label) {
        std::vector<const Row*> of;
        for (const Row& row : rows) {
            if (row.label == int(label)) {
                of.push_back(&row);
            }
        }
        // Best first, because a box can only be suppressed by one already kept. The stable sort
        // leaves equal confidences in output order, which keeps the result repeatable.
        std::stable_sort(of.begin(), of.end(),
                         [](const Row* a, const Row* b) { return a->confidence > b->confidence; });
        std::vector<const Row*> kept;
        for (const Row* row : of) {
            // Overlap is the common area over the area of the union. Two 0.2 × 0.2 boxes shifted
            // by 0.1 along one axis share 0.02 of 0.06, about 0.33, so a threshold of 0.45 keeps
            // both. A box that was itself dropped suppresses nothing.
            const bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const Row* k) {
                const double common = (row->box & k->box).area();
                const double both = row->box.area() + k->box.area() - common;
                return both > 0 && common / both > threshold;
            });
            if (!overlaps) {
                kept.push_back(row);
            }
        }
        for (const Row* row : kept) {
            detections.push_back({row->box.x, row->box.y, row->box.x + row->box.width,
                                  row->box.y + row->box.height, row->confidence,
                                  description.labels[label]});
        }
    }
    return detections;
}

}  // namespace klipta
