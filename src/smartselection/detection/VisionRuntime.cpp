// The vision analysis on OpenCV's image processing: built into the vision
// module the application loads on the first smart selection. Works in the
// picture's pixels; the analyzer turns what it finds into points. Nothing is
// thrown out of it.

#include "smartselection/detection/VisionRuntime.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include <QImage>

namespace klipta::smartselection {
namespace {

// Ends the analysis when its caller asked it to stop.
struct Stopped {};
// The picture cannot be analysed.
struct Unreadable {};

void throwIfStopped(const Cancellation& stop) {
    if (stop.isCancelled()) {
        throw Stopped();
    }
}

// Rectangles.
constexpr std::size_t kMaximumRectangles = 16;
constexpr double kSmallestRectangleSide = 0.08;  // of the picture's shorter side
constexpr double kSmallestAspectRatio = 0.15;    // shorter side over longer side
constexpr double kRightAngleTolerance = 6;       // degrees
constexpr double kLowestEdgeShare = 0.7;
constexpr double kLargestSkew = 0.02;  // of the picture's width or height
// Canny thresholds: a step of about ten grey levels (a card on a slightly
// darker page) is an edge, finer shading is not.
constexpr double kEdgeLow = 20;
constexpr double kEdgeHigh = 40;
// Outlines simplified to within this share of their length.
constexpr double kPolygonTolerance = 0.02;
// Two finds overlapping this much are the same rectangle seen twice (both
// sides of an edge band).
constexpr double kSameRectangle = 0.9;

// Text lines.
constexpr double kSmallestTextHeight = 0.012;  // of the picture's height
// Ink is what differs from its neighbourhood by this many grey levels.
constexpr int kInkContrast = 32;
constexpr double kNeighbourhood = 12;  // points
// Straight runs this long are rules and borders, not letters.
constexpr double kRuleLength = 40;  // points
// Letters and words closer than this on a row belong to one line.
constexpr double kWordGap = 9;  // points
// Strokes of one character (a dot, a stroke of a CJK character) lie this
// close above each other.
constexpr double kStrokeGap = 3;     // points
constexpr double kTallestLine = 72;  // points
constexpr double kLowestInkShare = 0.1;

// The picture in grey levels, read in place from 32-bit pixels.
cv::Mat greyOf(const QImage& image) {
    QImage source = image;
    if (source.format() != QImage::Format_RGB32 && source.format() != QImage::Format_ARGB32 &&
        source.format() != QImage::Format_ARGB32_Premultiplied) {
        source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    if (source.isNull()) {
        throw Unreadable();
    }
    // 32-bit Qt pixels are blue, green, red, alpha in memory on this CPU.
    const cv::Mat bgra(source.height(), source.width(), CV_8UC4,
                       const_cast<uchar*>(source.constBits()),
                       static_cast<std::size_t>(source.bytesPerLine()));
    cv::Mat grey;
    cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
    return grey;
}

double degreesBetween(cv::Point2d a, cv::Point2d b) {
    const double cosine = a.dot(b) / (std::hypot(a.x, a.y) * std::hypot(b.x, b.y));
    return std::acos(std::clamp(cosine, -1.0, 1.0)) * 180 / CV_PI;
}

// Share of the quad's outline that runs over edge pixels. A point of the
// outline between pixels counts when any of the pixels around it is an edge.
double edgeShare(const cv::Mat& nearEdges, const std::vector<cv::Point2f>& quad) {
    const auto edgeAt = [&](double x, double y) {
        const int left = std::clamp(static_cast<int>(std::floor(x)), 0, nearEdges.cols - 1);
        const int top = std::clamp(static_cast<int>(std::floor(y)), 0, nearEdges.rows - 1);
        const int right = std::min(left + 1, nearEdges.cols - 1);
        const int bottom = std::min(top + 1, nearEdges.rows - 1);
        return nearEdges.at<uchar>(top, left) != 0 || nearEdges.at<uchar>(top, right) != 0 ||
               nearEdges.at<uchar>(bottom, left) != 0 || nearEdges.at<uchar>(bottom, right) != 0;
    };
    int on = 0;
    int total = 0;
    for (std::size_t i = 0; i < quad.size(); ++i) {
        const cv::Point2d a = quad[i];
        const cv::Point2d b = quad[(i + 1) % quad.size()];
        const int steps = std::max(1, static_cast<int>(std::ceil(cv::norm(b - a))));
        for (int s = 0; s < steps; ++s) {
            const cv::Point2d p = a + (b - a) * (double(s) / steps);
            on += edgeAt(p.x, p.y);
            ++total;
        }
    }
    return total == 0 ? 0 : double(on) / total;
}

struct FoundRectangle {
    cv::Rect2d box;  // pixels
    double confidence;
    // Traced around the inside of an edge band rather than the outside.
    bool inner;
};

double overlapShare(const cv::Rect2d& a, const cv::Rect2d& b) {
    const double common = (a & b).area();
    const double either = a.area() + b.area() - common;
    return either > 0 ? common / either : 0;
}

std::vector<FoundRectangle> findRectangles(const cv::Mat& grey, const Cancellation& stop) {
    cv::Mat edges;
    cv::Canny(grey, edges, kEdgeLow, kEdgeHigh);
    // A band of three pixels around every edge closes the one-pixel gaps that
    // edge thinning leaves at corners.
    cv::Mat band;
    cv::dilate(edges, band, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
    throwIfStopped(stop);

    std::vector<std::vector<cv::Point>> outlines;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(band, outlines, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
    throwIfStopped(stop);

    const double smallestSide = kSmallestRectangleSide * std::min(grey.cols, grey.rows);
    std::vector<FoundRectangle> found;
    std::vector<cv::Point> polygon;
    std::vector<cv::Point2f> quad;
    for (std::size_t i = 0; i < outlines.size(); ++i) {
        const std::vector<cv::Point>& outline = outlines[i];
        const cv::Rect traced = cv::boundingRect(outline);
        if (traced.width < smallestSide || traced.height < smallestSide) {
            continue;
        }
        cv::approxPolyDP(outline, polygon, kPolygonTolerance * cv::arcLength(outline, true), true);
        if (polygon.size() != 4 || !cv::isContourConvex(polygon)) {
            continue;
        }
        bool rightAngles = true;
        for (std::size_t k = 0; k < 4 && rightAngles; ++k) {
            const cv::Point2d at = polygon[k];
            const cv::Point2d previous = polygon[(k + 3) % 4];
            const cv::Point2d next = polygon[(k + 1) % 4];
            rightAngles =
                std::abs(degreesBetween(previous - at, next - at) - 90) <= kRightAngleTolerance;
        }
        if (!rightAngles) {
            continue;
        }
        // The simplified polygon's corners lie somewhere on rounded corners;
        // the smallest rectangle around the outline has the true sides.
        cv::Point2f fitted[4];
        cv::minAreaRect(outline).points(fitted);
        quad.assign(std::begin(fitted), std::end(fitted));
        // Corners by position: top left has the smallest x + y, bottom right
        // the largest, top right the smallest y - x, bottom left the largest.
        const auto by = [&](auto key) {
            return *std::min_element(std::begin(fitted), std::end(fitted),
                                     [&](cv::Point2f a, cv::Point2f b) { return key(a) < key(b); });
        };
        const cv::Point2d tl = by([](cv::Point2f p) { return p.x + p.y; });
        const cv::Point2d br = by([](cv::Point2f p) { return -(p.x + p.y); });
        const cv::Point2d tr = by([](cv::Point2f p) { return p.y - p.x; });
        const cv::Point2d bl = by([](cv::Point2f p) { return p.x - p.y; });
        const double skew =
            std::max({std::abs(tl.y - tr.y) / grey.rows, std::abs(bl.y - br.y) / grey.rows,
                      std::abs(tl.x - bl.x) / grey.cols, std::abs(tr.x - br.x) / grey.cols});
        if (skew > kLargestSkew) {
            continue;
        }
        const double across = (cv::norm(tr - tl) + cv::norm(br - bl)) / 2;
        const double down = (cv::norm(bl - tl) + cv::norm(br - tr)) / 2;
        if (std::min(across, down) < kSmallestAspectRatio * std::max(across, down)) {
            continue;
        }
        const double confidence = edgeShare(band, quad);
        if (confidence < kLowestEdgeShare) {
            continue;
        }
        // The band is three pixels wide around edge pixels that thinning puts
        // on the left and top of a step but the right and bottom inside it:
        // its outer trace lies two pixels out on the left and top and one on
        // the right and bottom, its inner trace (a hole) one in and two in.
        const bool inner = hierarchy[i][3] >= 0;
        const cv::Rect2d box =
            inner ? cv::Rect2d(traced.x, traced.y, traced.width + 1, traced.height + 1)
                  : cv::Rect2d(traced.x + 2, traced.y + 2, traced.width - 3, traced.height - 3);
        found.push_back({box, confidence, inner});
        if (i % 256 == 0) {
            throwIfStopped(stop);
        }
    }

    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.confidence > b.confidence; });
    std::vector<FoundRectangle> kept;
    for (const FoundRectangle& r : found) {
        const auto seen = std::find_if(kept.begin(), kept.end(), [&](const FoundRectangle& k) {
            return overlapShare(k.box, r.box) > kSameRectangle;
        });
        if (seen == kept.end()) {
            kept.push_back(r);
        } else if (seen->inner && !r.inner) {
            // A bordered element's border belongs to it: its outer trace
            // is the element, the inner one only its inside.
            seen->box = r.box;
            seen->inner = false;
        }
    }
    if (kept.size() > kMaximumRectangles) {
        kept.resize(kMaximumRectangles);
    }
    return kept;
}

// Union-find over boxes, for joining the strokes of one line.
struct Joined {
    std::vector<int> parent;
    int find(int i) {
        while (parent[i] != i) {
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    }
};

// Clears every horizontal and vertical run of ink at least `length` pixels
// long, in one pass over the rows (a morphological opening with a kernel
// that long costs as many passes).
void removeRules(cv::Mat& ink, int length) {
    const int width = ink.cols;
    const int height = ink.rows;
    cv::Mat rules(ink.size(), CV_8UC1, cv::Scalar(0));
    std::vector<int> runStart(std::size_t(width), 0);
    std::vector<int> runLength(std::size_t(width), 0);
    const auto endColumnRun = [&](int x, int end) {
        if (runLength[std::size_t(x)] >= length) {
            for (int y = runStart[std::size_t(x)]; y < end; ++y) {
                rules.at<uchar>(y, x) = 255;
            }
        }
        runLength[std::size_t(x)] = 0;
    };
    for (int y = 0; y < height; ++y) {
        const uchar* row = ink.ptr<uchar>(y);
        uchar* ruled = rules.ptr<uchar>(y);
        int rowRun = 0;
        for (int x = 0; x <= width; ++x) {
            const bool on = x < width && row[x] != 0;
            if (on) {
                ++rowRun;
            } else {
                if (rowRun >= length) {
                    std::fill(ruled + x - rowRun, ruled + x, uchar(255));
                }
                rowRun = 0;
            }
            if (x == width) {
                break;
            }
            if (on) {
                if (runLength[std::size_t(x)]++ == 0) {
                    runStart[std::size_t(x)] = y;
                }
            } else if (runLength[std::size_t(x)] > 0) {
                endColumnRun(x, y);
            }
        }
    }
    for (int x = 0; x < width; ++x) {
        endColumnRun(x, height);
    }
    ink.setTo(0, rules);
}

struct FoundLine {
    cv::Rect box;  // pixels
    double confidence;
};

std::vector<FoundLine> findTextLines(const cv::Mat& grey, double pixelsPerPoint,
                                     const Cancellation& stop) {
    const auto pixels = [&](double points) {
        return std::max(1, static_cast<int>(std::lround(points * pixelsPerPoint)));
    };
    // Ink: pixels that stand out from their surroundings, dark on light or
    // light on dark.
    cv::Mat surroundings;
    const int reach = pixels(kNeighbourhood) | 1;
    cv::blur(grey, surroundings, {reach, reach});
    cv::Mat ink;
    cv::absdiff(grey, surroundings, ink);
    cv::threshold(ink, ink, kInkContrast, 255, cv::THRESH_BINARY);
    throwIfStopped(stop);

    // Borders, dividers and the sides of filled areas are long straight runs.
    removeRules(ink, std::max(3, pixels(kRuleLength)));
    throwIfStopped(stop);

    cv::Mat rows;
    cv::morphologyEx(ink, rows, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, {pixels(kWordGap) | 1, 1}));
    std::vector<std::vector<cv::Point>> pieces;
    cv::findContours(rows, pieces, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    throwIfStopped(stop);

    const int lowest = std::max(1, static_cast<int>(std::ceil(kSmallestTextHeight * grey.rows)));
    const int tallest = pixels(kTallestLine);
    std::vector<cv::Rect> boxes;
    boxes.reserve(pieces.size());
    for (const auto& piece : pieces) {
        boxes.push_back(cv::boundingRect(piece));
    }
    std::sort(boxes.begin(), boxes.end(), [](const cv::Rect& a, const cv::Rect& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });

    // A piece lower than a line is a stroke, a dot or an accent: it joins
    // the one piece it sits closest above or below, over at least half its
    // width. Each piece picks only one, so that the pieces between two lines
    // cannot chain the lines into one.
    const int strokeGap = pixels(kStrokeGap);
    Joined joined{std::vector<int>(boxes.size())};
    std::iota(joined.parent.begin(), joined.parent.end(), 0);
    std::vector<int> tops(boxes.size());
    std::transform(boxes.begin(), boxes.end(), tops.begin(), [](const cv::Rect& r) { return r.y; });
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const cv::Rect& piece = boxes[i];
        if (piece.height >= lowest) {
            continue;
        }
        const auto first = std::lower_bound(tops.begin(), tops.end(), piece.y - tallest);
        const auto last =
            std::upper_bound(tops.begin(), tops.end(), piece.y + piece.height + strokeGap);
        int best = -1;
        int bestGap = 0;
        for (auto at = first; at != last; ++at) {
            const auto j = static_cast<std::size_t>(at - tops.begin());
            const cv::Rect& other = boxes[j];
            if (j == i) {
                continue;
            }
            const int overlap =
                std::min(piece.x + piece.width, other.x + other.width) - std::max(piece.x, other.x);
            const int gap = std::max(piece.y, other.y) -
                            std::min(piece.y + piece.height, other.y + other.height);
            const int height = std::max(piece.y + piece.height, other.y + other.height) -
                               std::min(piece.y, other.y);
            if (2 * overlap < piece.width || gap > strokeGap || height > tallest) {
                continue;
            }
            if (best < 0 || gap < bestGap ||
                (gap == bestGap && other.height > boxes[std::size_t(best)].height)) {
                best = int(j);
                bestGap = gap;
            }
        }
        if (best >= 0) {
            joined.parent[joined.find(best)] = joined.find(int(i));
        }
        if (i % 1024 == 0) {
            throwIfStopped(stop);
        }
    }
    std::vector<cv::Rect> united(boxes.size());
    std::vector<bool> used(boxes.size(), false);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const int root = joined.find(int(i));
        united[root] = used[root] ? (united[root] | boxes[i]) : boxes[i];
        used[root] = true;
    }

    std::vector<FoundLine> lines;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (!used[i] || joined.find(int(i)) != int(i)) {
            continue;
        }
        const cv::Rect& box = united[i];
        if (box.height < lowest || box.height > tallest) {
            continue;
        }
        const double share = double(cv::countNonZero(ink(box))) / box.area();
        if (share < kLowestInkShare) {
            continue;
        }
        lines.push_back({box, std::min(1.0, share * 2)});
    }
    std::sort(lines.begin(), lines.end(), [](const FoundLine& a, const FoundLine& b) {
        return a.box.y != b.box.y ? a.box.y < b.box.y : a.box.x < b.box.x;
    });
    return lines;
}

VisionRuntime::Outcome analyze(const QImage& image, double pixelsPerPoint, Cancellation stop,
                               std::vector<VisionRuntime::Finding>& found) {
    using Outcome = VisionRuntime::Outcome;
    std::vector<FoundRectangle> rectangles;
    std::vector<FoundLine> lines;
    try {
        throwIfStopped(stop);
        if (image.isNull() || !(pixelsPerPoint > 0)) {
            return Outcome::failed;
        }
        const cv::Mat grey = greyOf(image);
        throwIfStopped(stop);
        rectangles = findRectangles(grey, stop);
        throwIfStopped(stop);
        lines = findTextLines(grey, pixelsPerPoint, stop);
        throwIfStopped(stop);
    } catch (const Stopped&) {
        return Outcome::stopped;
    } catch (...) {
        // Unreadable, cv::Exception, std::bad_alloc.
        return Outcome::failed;
    }
    found.clear();
    found.reserve(rectangles.size() + lines.size());
    for (const FoundRectangle& r : rectangles) {
        found.push_back({r.box.x, r.box.y, r.box.width, r.box.height, r.confidence, false});
    }
    for (const FoundLine& line : lines) {
        found.push_back({double(line.box.x), double(line.box.y), double(line.box.width),
                         double(line.box.height), line.confidence, true});
    }
    return Outcome::done;
}

const VisionRuntime kRuntime{&analyze};

}  // namespace

}  // namespace klipta::smartselection

extern "C" __attribute__((visibility("default"))) const klipta::smartselection::VisionRuntime*
klipta_vision_runtime() {
    return &klipta::smartselection::kRuntime;
}
