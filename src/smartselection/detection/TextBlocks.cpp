/*
 * Groups the rectangles of text lines into paragraph blocks. Lines are first put in reading order,
 * because the pair test expects the earlier line first and may end the scan once a later one lies
 * too far below. Matching pairs are joined by union-find, so a paragraph can chain through lines
 * that would not match each other directly. Groups of two or more lines then become one grown
 * rectangle, cut to the scope and filtered by size.
 */
#include "smartselection/detection/TextBlocks.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "core/Geometry.h"

namespace klipta::smartselection::detection {
namespace {

constexpr double kSameRow = 4;
// The gap and alignment limits follow the mean height of the two lines, with a floor for small
// text: at a mean of 10 the gap limit is 16 rather than 14.5, at 20 it is 29.
constexpr double kGapFactor = 1.45;
constexpr double kMinimumGap = 16;
constexpr double kSizeRatio = 2.2;
constexpr double kAlignFactor = 1.5;
constexpr double kMinimumAlign = 24;
constexpr double kSideGapFactor = 2;
constexpr double kMinimumSideGap = 24;
constexpr double kGrowX = 8;
constexpr double kGrowY = 6;
constexpr double kSmallestWidth = 80;
constexpr double kSmallestHeight = 32;
constexpr double kLargestShareOfScope = 0.85;

// Not a strict weak order, so it must not be given to std::sort: tops at 0, 3 and 6 make the first
// two and the last two one row each, but not the first and last.
bool readsBefore(const QRectF& a, const QRectF& b) {
    const double dy = std::abs(geom::minY(a) - geom::minY(b));
    if (dy > kSameRow) {
        return geom::minY(a) < geom::minY(b);
    }
    return geom::minX(a) < geom::minX(b);
}

double area(const QRectF& r) {
    return geom::width(r) * geom::height(r);
}

// Union-find over line indices; `find` halves the path as it goes.
class Clusters {
public:
    explicit Clusters(qsizetype count) : parent_(std::size_t(count)) {
        for (std::size_t i = 0; i < parent_.size(); ++i) {
            parent_[i] = i;
        }
    }

    std::size_t find(std::size_t i) {
        while (parent_[i] != i) {
            parent_[i] = parent_[parent_[i]];
            i = parent_[i];
        }
        return i;
    }

    void unite(std::size_t i, std::size_t j) {
        const std::size_t ri = find(i);
        const std::size_t rj = find(j);
        if (ri != rj) {
            parent_[rj] = ri;
        }
    }

private:
    std::vector<std::size_t> parent_;
};

// Whether line b, read after line a, continues a's paragraph. `stop` is set
// when b lies so far below a that no later line can continue it either.
bool belongTogether(const QRectF& a, const QRectF& b, bool& stop) {
    const double ha = geom::height(a);
    const double hb = geom::height(b);
    const double meanHeight = (ha + hb) / 2;
    const double gapLimit = std::max(kGapFactor * meanHeight, kMinimumGap);
    const double verticalGap = geom::minY(b) - geom::maxY(a);
    if (verticalGap > meanHeight + gapLimit) {
        stop = true;
        return false;
    }
    if (verticalGap > gapLimit) {
        return false;
    }
    const double smaller = std::min(ha, hb);
    // Lines of one row overlap by more than half their height: they are
    // neighbours on a line, not lines of a paragraph.
    if (verticalGap < -0.5 * smaller) {
        return false;
    }
    // Keeps a heading apart from body text: heights 12 and 26 still match, 12 and 27 do not.
    if (std::max(ha, hb) > kSizeRatio * smaller) {
        return false;
    }
    const double overlapStart = std::max(geom::minX(a), geom::minX(b));
    const double overlapEnd = std::min(geom::maxX(a), geom::maxX(b));
    if (overlapEnd > overlapStart) {
        return true;
    }
    // Without overlap the difference between the ends is the horizontal gap. At a mean height of
    // 20 the left edges may differ by 30 and the gap may be 40, so the left line can be no wider
    // than 30.
    return std::abs(geom::minX(a) - geom::minX(b)) <=
               std::max(kAlignFactor * meanHeight, kMinimumAlign) &&
           overlapStart - overlapEnd <= std::max(kSideGapFactor * meanHeight, kMinimumSideGap);
}

}  // namespace

QList<QRectF> inReadingOrder(QList<QRectF> lines) {
    // Insertion: each line moves up only past lines it reads strictly before,
    // so equal-looking lines keep their order and every step shortens the
    // walk whatever the comparison answers.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // A copy, because the shifting below overwrites this slot.
        const QRectF line = lines[i];
        qsizetype j = i;
        while (j > 0 && readsBefore(line, lines[j - 1])) {
            lines[j] = lines[j - 1];
            --j;
        }
        lines[j] = line;
    }
    return lines;
}

QList<QRectF> textBlocks(const QList<QRectF>& unsortedLines, const QRectF& scope) {
    if (unsortedLines.size() < 2) {
        return {};
    }
    const QList<QRectF> lines = inReadingOrder(unsortedLines);
    Clusters clusters(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        for (qsizetype j = i + 1; j < lines.size(); ++j) {
            bool stop = false;
            if (belongTogether(lines[i], lines[j], stop)) {
                clusters.unite(std::size_t(i), std::size_t(j));
            }
            if (stop) {
                break;
            }
        }
    }

    // Members are added in reading order, and only a root index serves as key, so each line lands
    // in exactly one group.
    std::map<std::size_t, std::vector<qsizetype>> groups;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        groups[clusters.find(std::size_t(i))].push_back(i);
    }
    const double scopeArea = area(scope);
    QList<QRectF> blocks;
    for (const auto& [representative, members] : groups) {
        if (members.size() < 2) {
            continue;
        }
        // Starting from a real line rather than an empty rectangle keeps the origin out of the
        // union.
        QRectF united = lines[members.front()];
        for (qsizetype index : members) {
            const QRectF& line = lines[index];
            const double left = std::min(geom::minX(united), geom::minX(line));
            const double top = std::min(geom::minY(united), geom::minY(line));
            const double right = std::max(geom::maxX(united), geom::maxX(line));
            const double bottom = std::max(geom::maxY(united), geom::maxY(line));
            united = QRectF(left, top, right - left, bottom - top);
        }
        // Tested before growing, so that the margins cannot lift a block over the limit: a width
        // of 70 would become 86.
        if (geom::width(united) < kSmallestWidth || geom::height(united) < kSmallestHeight) {
            continue;
        }
        const auto grown = geom::intersection(geom::insetBy(united, -kGrowX, -kGrowY), scope);
        // Size is tested again because the cut shrinks a block whose lines reach beyond the scope.
        if (!grown || geom::width(*grown) < kSmallestWidth ||
            geom::height(*grown) < kSmallestHeight ||
            !(kLargestShareOfScope * scopeArea > area(*grown))) {
            continue;
        }
        blocks.push_back(*grown);
    }
    return blocks;
}

}  // namespace klipta::smartselection::detection
