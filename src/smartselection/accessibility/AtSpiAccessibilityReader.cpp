#include "smartselection/accessibility/AtSpiAccessibilityReader.h"

#include <cmath>

#include <QHash>
#include <QSet>

#include "capture/WindowOcclusionChecker.h"
#include "core/Geometry.h"
#include "platform/ScreenService.h"

namespace klipta::smartselection {

namespace {

// Elements smaller than this on both sides are left out with their subtree.
constexpr double kSubtreeMinimumSide = 20;
// The window list's frame and the request's must agree this closely.
constexpr double kListTolerance = 0.5;
// The application's own window frame and the window's content.
constexpr double kApplicationWindowTolerance = 2;

// The roles of the accessibility bus by the names smart selection uses. The
// bus has no popover, busy indicator or colour well; a menu is not a
// popover, so popup menus stay unmapped. "text" is a text area when it holds
// several lines and a field otherwise.
const QHash<QString, QString>& roleTable() {
    static const QHash<QString, QString> table{
        // Containers and controls that can become candidates.
        {QStringLiteral("panel"), QStringLiteral("AXGroup")},
        {QStringLiteral("filler"), QStringLiteral("AXGroup")},
        {QStringLiteral("grouping"), QStringLiteral("AXGroup")},
        {QStringLiteral("section"), QStringLiteral("AXGroup")},
        {QStringLiteral("scroll pane"), QStringLiteral("AXScrollArea")},
        {QStringLiteral("split pane"), QStringLiteral("AXSplitGroup")},
        {QStringLiteral("list"), QStringLiteral("AXList")},
        {QStringLiteral("list box"), QStringLiteral("AXList")},
        {QStringLiteral("table"), QStringLiteral("AXTable")},
        {QStringLiteral("tree table"), QStringLiteral("AXTable")},
        {QStringLiteral("tree"), QStringLiteral("AXOutline")},
        {QStringLiteral("page tab list"), QStringLiteral("AXTabGroup")},
        {QStringLiteral("push button"), QStringLiteral("AXButton")},
        {QStringLiteral("toggle button"), QStringLiteral("AXButton")},
        {QStringLiteral("push button menu"), QStringLiteral("AXButton")},
        {QStringLiteral("document text"), QStringLiteral("AXTextArea")},
        {QStringLiteral("entry"), QStringLiteral("AXTextField")},
        {QStringLiteral("password text"), QStringLiteral("AXTextField")},
        {QStringLiteral("image"), QStringLiteral("AXImage")},
        {QStringLiteral("icon"), QStringLiteral("AXImage")},
        {QStringLiteral("tool bar"), QStringLiteral("AXToolbar")},
        {QStringLiteral("dialog"), QStringLiteral("AXSheet")},
        {QStringLiteral("table row"), QStringLiteral("AXRow")},
        {QStringLiteral("list item"), QStringLiteral("AXRow")},
        {QStringLiteral("tree item"), QStringLiteral("AXRow")},
        {QStringLiteral("table cell"), QStringLiteral("AXCell")},
        {QStringLiteral("document web"), QStringLiteral("AXWebArea")},
        // Controls whose insides are of no interest: never expanded.
        {QStringLiteral("label"), QStringLiteral("AXStaticText")},
        {QStringLiteral("static"), QStringLiteral("AXStaticText")},
        {QStringLiteral("caption"), QStringLiteral("AXStaticText")},
        {QStringLiteral("menu item"), QStringLiteral("AXMenuItem")},
        {QStringLiteral("check menu item"), QStringLiteral("AXMenuItem")},
        {QStringLiteral("radio menu item"), QStringLiteral("AXMenuItem")},
        {QStringLiteral("tearoff menu item"), QStringLiteral("AXMenuItem")},
        {QStringLiteral("separator"), QStringLiteral("AXSplitter")},
        {QStringLiteral("check box"), QStringLiteral("AXCheckBox")},
        {QStringLiteral("radio button"), QStringLiteral("AXRadioButton")},
        {QStringLiteral("slider"), QStringLiteral("AXSlider")},
        {QStringLiteral("progress bar"), QStringLiteral("AXProgressIndicator")},
        {QStringLiteral("level bar"), QStringLiteral("AXProgressIndicator")},
        {QStringLiteral("spin button"), QStringLiteral("AXIncrementor")},
    };
    return table;
}

bool isLeafRole(const QString& role) {
    static const QSet<QString> roles{
        QStringLiteral("AXStaticText"),        QStringLiteral("AXMenuItem"),
        QStringLiteral("AXSplitter"),          QStringLiteral("AXCheckBox"),
        QStringLiteral("AXRadioButton"),       QStringLiteral("AXSlider"),
        QStringLiteral("AXProgressIndicator"), QStringLiteral("AXIncrementor"),
        QStringLiteral("AXBusyIndicator"),     QStringLiteral("AXColorWell")};
    return roles.contains(role);
}

}  // namespace

AtSpiAccessibilityReader::AtSpiAccessibilityReader(std::shared_ptr<AccessibilityTree> tree,
                                                   std::shared_ptr<ScreenService> screen,
                                                   float messagingTimeout,
                                                   std::function<Clock::time_point()> now)
    : tree_(std::move(tree)),
      screen_(std::move(screen)),
      messagingTimeout_(std::chrono::microseconds(
          std::lround(std::max(0.0, static_cast<double>(messagingTimeout)) * 1e6))),
      now_(now ? std::move(now) : [] { return Clock::now(); }) {
}

std::optional<QString> AtSpiAccessibilityReader::role(const QString& busRole, bool multiLine) {
    if (busRole == QLatin1String("text")) {
        return multiLine ? QStringLiteral("AXTextArea") : QStringLiteral("AXTextField");
    }
    const auto found = roleTable().constFind(busRole);
    if (found == roleTable().constEnd()) {
        return std::nullopt;
    }
    return *found;
}

bool AtSpiAccessibilityReader::confirmed(const Window& window) const {
    for (const WindowListEntry& entry : WindowOcclusionChecker::currentOnScreenEntries(*screen_)) {
        if (entry.windowID == window.windowID) {
            return entry.ownerPID == window.ownerPID &&
                   Window::sameFrame(window.frame, entry.bounds, kListTolerance);
        }
    }
    return false;
}

QList<AccessibilityElement> AtSpiAccessibilityReader::elements(const Window& window,
                                                               Cancellation stop) const {
    if (!tree_ || !screen_ || !tree_->isAccessibilityBusEnabled() ||
        window.ownerPID == screen_->ownProcessID() || !confirmed(window)) {
        return {};
    }
    const AccessibilityTree::Budget budget{now_() + readDeadline, messagingTimeout_};
    const auto inTime = [&] { return !stop.isCancelled() && now_() < budget.deadline; };

    // The application's window is the one that covers the window's content.
    QList<AccessibilityWindow> windows;
    const std::optional<QRectF> content = screen_->contentFrame(window.windowID);
    if (content && inTime()) {
        windows = tree_->applicationWindows(window.ownerPID, maxApplicationWindows, budget, stop);
    }
    windows.removeIf([&](const AccessibilityWindow& candidate) {
        return !candidate.frame ||
               !Window::sameFrame(*candidate.frame, *content, kApplicationWindowTolerance);
    });
    if (windows.size() != 1) {
        return {};
    }

    // Breadth first, a level at a time, so that the tree can ask for a whole
    // level at once. Every element of a level has the same depth.
    QList<AccessibilityElement> records;
    QSet<klipta::AccessibilityElement> visited;
    QList<klipta::AccessibilityElement> level{windows.constFirst().element};
    qsizetype queued = 1;  // entries ever queued, the window included
    for (int depth = 0; !level.isEmpty(); ++depth) {
        if (!inTime() || visited.size() >= maxElements) {
            break;
        }
        QList<klipta::AccessibilityElement> unread;
        for (const klipta::AccessibilityElement& element : level) {
            if (visited.size() >= maxElements) {
                break;
            }
            if (!visited.contains(element)) {
                visited.insert(element);
                unread.push_back(element);
            }
        }
        const QList<AccessibilityElementInfo> infos = tree_->read(unread, budget, stop);

        QList<AccessibilityTree::ChildrenRequest> expand;
        for (qsizetype i = 0; i < infos.size(); ++i) {
            const AccessibilityElementInfo& info = infos[i];
            if (info.hidden) {
                continue;
            }
            if (info.frame && (!geom::intersection(*info.frame, window.frame) ||
                               (geom::width(*info.frame) < kSubtreeMinimumSide &&
                                geom::height(*info.frame) < kSubtreeMinimumSide))) {
                continue;
            }
            if (info.role) {
                const std::optional<QString> role = this->role(*info.role, info.multiLine);
                // The application's window itself is the window, whatever
                // role it reports (a plain top-level widget says "filler").
                if (role && info.frame && depth > 0 &&
                    AccessibilityElement::supportedRoles().contains(*role)) {
                    records.push_back({*info.frame, *role});
                }
                if (role && isLeafRole(*role)) {
                    continue;
                }
            }
            const qsizetype room = maxElements - queued;
            if (depth <= maxExpandedDepth && room > 0 && info.childCount > 0) {
                const int take = static_cast<int>(std::min<qsizetype>(info.childCount, room));
                expand.push_back({unread[i], take, info.childCount});
                queued += take;
            }
        }
        if (infos.size() < unread.size() || !inTime()) {
            break;  // the deadline came or the read was stopped
        }
        const QList<QList<klipta::AccessibilityElement>> children =
            tree_->children(expand, budget, stop);
        QList<klipta::AccessibilityElement> next;
        for (qsizetype i = 0; i < children.size(); ++i) {
            // Room promised to a list that came back shorter goes to the next levels.
            queued -=
                expand[i].maxCount - std::min<qsizetype>(children[i].size(), expand[i].maxCount);
            next.append(children[i].mid(0, expand[i].maxCount));
        }
        if (children.size() < expand.size()) {
            break;
        }
        level = std::move(next);
    }
    throwIfStopped(stop);
    if (!confirmed(window)) {
        return {};
    }
    return records;
}

}  // namespace klipta::smartselection
