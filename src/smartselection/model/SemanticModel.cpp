/*
 * Turns a model folder into a network that can run, and a picture into labelled boxes. Loading
 * validates the folder, parses the description, scans the network bytes and asks for the model
 * check's verdict before the runtime module reads the network, so a refusal at one step spares the
 * later ones. Detection letterboxes the picture, runs the network under the model's lock, compares
 * the output's shape with the description, then decodes, filters and suppresses boxes on local
 * data. The description is set before a model is handed out and only read afterwards, so reading
 * it takes no lock.
 */
#include "smartselection/model/SemanticModel.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <QPainter>

#include "core/CaptureTypes.h"
#include "smartselection/detection/Modules.h"
#include "smartselection/model/ModelChecks.h"
#include "smartselection/model/ModelFiles.h"
#include "smartselection/model/ModelLocations.h"
#include "smartselection/model/SemanticNetwork.h"

namespace klipta::smartselection {

namespace {

constexpr int kLetterboxGrey = 114;

[[noreturn]] void failLoading(const QString& reason) {
    throw CaptureError(QStringLiteral("无法加载本地语义模型：") + reason);
}

// The module hands back an untyped entry point. The cast has to match its real signature, no
// arguments and a pointer to the runtime as the result, because the compiler cannot check it.
const SemanticRuntime& runtime() {
    QString error;
    const auto entry = reinterpret_cast<const SemanticRuntime* (*)()>(
        detection::moduleEntry(kSemanticRuntimeModule, kSemanticRuntimeEntry, &error));
    if (!entry) {
        failLoading(QStringLiteral("找不到模型运行库（%1）").arg(error));
    }
    return *entry();
}

const QString kMismatchedOutput = QStringLiteral("本地语义模型的输出与其描述不符。");

}  // namespace

// Kept out of the header so that users of SemanticModel do not depend on the network type. The
// mutex guards runs of `network`, not `description`.
struct SemanticModel::Loaded {
    SemanticModelDescription description;
    mutable std::mutex mutex;
    std::unique_ptr<SemanticNetwork> network;
};

SemanticModel::SemanticModel(std::unique_ptr<Loaded> loaded) : loaded_(std::move(loaded)) {
}

// Defaulted here and not in the header, because the unique_ptr can only delete a `Loaded` whose
// definition is visible.
SemanticModel::~SemanticModel() = default;

const SemanticModelDescription& SemanticModel::description() const {
    return loaded_->description;
}

std::shared_ptr<SemanticModel> SemanticModel::load(const QString& path) {
    if (!model::isValidModelDirectory(path)) {
        failLoading(QStringLiteral("%1 不是含有 model.onnx 与 model.json 的文件夹").arg(path));
    }
    // The string views made below point into `files`, so it has to stay alive until the runtime
    // has read the network.
    const model::ModelFiles files = model::ModelFiles::read(path);
    std::string error;
    auto description = SemanticModelDescription::parse(
        std::string_view(files.description.constData(), std::size_t(files.description.size())),
        &error);
    if (!description) {
        failLoading(QStringLiteral("model.json 无效（%1）").arg(QString::fromStdString(error)));
    }
    const std::string_view network(files.network.constData(), std::size_t(files.network.size()));
    // This scan is also true for bytes it cannot follow, which is why the message names both
    // causes.
    if (onnxModelRefersToExternalData(network)) {
        failLoading(QStringLiteral("model.onnx 无法读取或引用了外部数据文件"));
    }
    // A network this process has not seen load safely is read by the probe
    // first: OpenCV's reader crashes on some damaged files.
    const model::Verdict verdict = model::checkModel(path, files);
    if (!verdict.loads) {
        throw CaptureError(model::damagedText(verdict.reason));
    }
    auto loaded = std::make_unique<Loaded>();
    loaded->description = std::move(*description);
    loaded->network = runtime().read(network, error);
    if (!loaded->network) {
        failLoading(QStringLiteral("model.onnx 无法读取（%1）").arg(QString::fromStdString(error)));
    }
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<SemanticModel>(new SemanticModel(std::move(loaded)));
}

// Computes the padding in picture pixels and scales it along with the picture. For 1000 × 501 and
// an input of 640, `side` is 1000 and `k` 0.64; the 499 spare rows split into 250 above and 249
// below, so the picture is drawn at y = 160 with a size of 640 × 321.
QImage SemanticModel::letterboxed(const QImage& image, int inputSize) {
    QImage input(inputSize, inputSize, QImage::Format_RGB888);
    input.fill(QColor(kLetterboxGrey, kLetterboxGrey, kLetterboxGrey));
    const int w = image.width();
    const int h = image.height();
    // An empty picture gives a plain grey input; going on would divide by a `side` of zero when
    // both dimensions are zero.
    if (w <= 0 || h <= 0) {
        return input;
    }
    const int side = std::max(w, h);
    const int padX = (side - w) / 2;
    // The grey band above the picture takes the odd row.
    const int padTop = side - h - (side - h) / 2;
    const double k = double(inputSize) / side;
    // The offsets stop at inputSize - 1 so that the size clamps below always have a valid range of
    // at least one pixel. A 10000 × 3 picture at 640 would round to a height of 0; the clamp keeps
    // it as one row at y = 320.
    const int x = std::clamp(int(std::round(padX * k)), 0, inputSize - 1);
    const int y = std::clamp(int(std::round(padTop * k)), 0, inputSize - 1);
    const int scaledWidth = std::clamp(int(std::round(w * k)), 1, inputSize - x);
    const int scaledHeight = std::clamp(int(std::round(h * k)), 1, inputSize - y);
    const QImage scaled =
        image.scaled(scaledWidth, scaledHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGB888);
    QPainter painter(&input);
    painter.drawImage(x, y, scaled);
    return input;
}

std::vector<SemanticModel::Detection> SemanticModel::detect(const QImage& image,
                                                            double minimumConfidence) const {
    const SemanticModelDescription& description = loaded_->description;
    const int size = description.inputSize;
    const QImage input = letterboxed(image, size);
    const std::size_t labelCount = description.labels.size();
    // Columns 0 to 3 hold the box and column 4 the objectness, if there is one. With objectness
    // and 3 labels, the scores start at column 5 and a row is 8 wide.
    const int scoreOffset = description.objectness ? 5 : 4;
    const int width = scoreOffset + int(labelCount);

    // Three planes of red, green and blue, 0…1.
    const std::size_t plane = std::size_t(size) * std::size_t(size);
    std::vector<float> blob(3 * plane);
    for (int y = 0; y < size; ++y) {
        // Rows are fetched one at a time because QImage may pad the end of each scan line. The
        // interleaved bytes are spread over the planes: at size 640, the green value of x = 2, y =
        // 1 goes to 409600 + 642.
        const uchar* row = input.constScanLine(y);
        for (int x = 0; x < size; ++x) {
            const std::size_t at = std::size_t(y) * std::size_t(size) + std::size_t(x);
            for (std::size_t c = 0; c < 3; ++c) {
                blob[c * plane + at] = float(row[3 * x + int(c)]) / 255.0f;
            }
        }
    }
    SemanticNetwork::Tensor output;
    {
        std::string error;
        // Held for the run alone; the decoding below works on the local `output`, so other threads
        // can run the model meanwhile.
        std::lock_guard lock(loaded_->mutex);
        if (!loaded_->network->forward(blob, size, output, error)) {
            throw CaptureError(QStringLiteral("本地语义模型运行失败：") +
                               QString::fromStdString(error));
        }
    }
    // [1, N, K], [N, K] or, transposed, [1, K, N] and [K, N].
    std::vector<int> dims = output.dims;
    if (dims.size() == 3 && dims[0] == 1) {
        dims.erase(dims.begin());
    }
    // The product check is what keeps every index computed by `value` inside `output.values`. A
    // batch size other than 1 is still three-dimensional here and is refused.
    if (dims.size() != 2 || dims[0] < 0 || dims[1] < 0 ||
        output.values.size() != std::size_t(dims[0]) * std::size_t(dims[1])) {
        throw CaptureError(kMismatchedOutput);
    }
    const int rowCount = description.transposed ? dims[1] : dims[0];
    const int columnCount = description.transposed ? dims[0] : dims[1];
    if (columnCount != width) {
        throw CaptureError(kMismatchedOutput);
    }
    // Values are stored row by row, so the stride is dims[1] in both layouts. For a transposed [7,
    // 8400] output, row 10, column 4 is at 4 × 8400 + 10 = 33610.
    const auto value = [&](int row, int column) {
        return description.transposed
                   ? output.values[std::size_t(column) * std::size_t(dims[1]) + std::size_t(row)]
                   : output.values[std::size_t(row) * std::size_t(dims[1]) + std::size_t(column)];
    };

    struct Row {
        double x0, y0, x1, y1;
        double confidence;
        int label;
        double area() const { return (x1 - x0) * (y1 - y0); }
    };
    std::vector<Row> rows;
    // Brings pixel boxes to fractions of the side: at size 640, a value of 320 becomes 0.5.
    const double unit = description.normalizedBoxes ? 1.0 : double(size);
    for (int r = 0; r < rowCount; ++r) {
        // Parsing guarantees at least one label, so the first score column exists. On a tie the
        // earlier label wins.
        int best = 0;
        for (int c = 1; c < int(labelCount); ++c) {
            if (value(r, scoreOffset + c) > value(r, scoreOffset + best)) {
                best = c;
            }
        }
        double confidence = value(r, scoreOffset + best);
        if (description.objectness) {
            confidence *= value(r, 4);
        }
        const double a = value(r, 0) / unit;
        const double b = value(r, 1) / unit;
        const double c = value(r, 2) / unit;
        const double d = value(r, 3) / unit;
        double x0, y0, x1, y1;
        if (description.boxFormat == SemanticModelDescription::BoxFormat::xyxy) {
            x0 = a, y0 = b, x1 = c, y1 = d;
        } else {
            // Centre and size become corners: (0.5, 0.5, 0.2, 0.4) gives (0.4, 0.3) to (0.6, 0.7).
            x0 = a - c / 2, y0 = b - d / 2, x1 = a + c / 2, y1 = b + d / 2;
        }
        // NaN would slip through the two comparisons, hence the finite checks. Boxes reaching
        // outside 0…1 are kept as they are.
        if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) ||
            x1 <= x0 || y1 <= y0) {
            continue;
        }
        // Below the threshold (or NaN): never a result, and not worth the
        // suppression's time.
        if (!(confidence >= minimumConfidence)) {
            continue;
        }
        rows.push_back({x0, y0, x1, y1, confidence, best});
    }

    // Non-maximum suppression per label.
    std::vector<Detection> detections;
    const double threshold = description.nmsThreshold;
    for (std::size_t label = 0; label < labelCount; ++label) {
        // The pointers refer into `rows`, which must not grow from here on.
        std::vector<const Row*> of;
        for (const Row& row : rows) {
            if (row.label == int(label)) {
                of.push_back(&row);
            }
        }
        // Strongest first, so that a box can only be dropped in favour of one at least as
        // confident; equal confidences keep the output's row order.
        std::stable_sort(of.begin(), of.end(),
                         [](const Row* a, const Row* b) { return a->confidence > b->confidence; });
        std::vector<const Row*> kept;
        for (const Row* row : of) {
            // Compares with kept boxes only, so a dropped box suppresses nothing. Two 0.4 × 0.4
            // boxes shifted by 0.1 share 0.12 of a union of 0.20; that ratio of 0.6 exceeds a
            // threshold of 0.45 and drops the weaker one.
            const bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const Row* k) {
                const double w = std::min(row->x1, k->x1) - std::max(row->x0, k->x0);
                const double h = std::min(row->y1, k->y1) - std::max(row->y0, k->y0);
                const double common = w > 0 && h > 0 ? w * h : 0;
                const double both = row->area() + k->area() - common;
                return both > 0 && common / both > threshold;
            });
            if (!overlaps) {
                kept.push_back(row);
            }
        }
        for (const Row* row : kept) {
            detections.push_back(
                {row->x0, row->y0, row->x1, row->y1, row->confidence, description.labels[label]});
        }
    }
    return detections;
}

}  // namespace klipta::smartselection
