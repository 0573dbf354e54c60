#include "agent/AgentWindowFilter.h"

#include <QString>

#include "platform/ScreenContent.h"

namespace klipta {

namespace {

// Window titles and application names are any Unicode text: compare them the
// way a person reads them, not byte for byte.
QString lowered(const std::string& text) {
    return QString::fromStdString(text).toLower();
}

// Windows smaller than this on either side are toolbars, tooltips and other
// bits nobody asks to capture by name.
constexpr double kMinimumSide = 40;

}  // namespace

AgentWindowFilter AgentWindowFilter::fromRequest(const AgentRequest& request, std::int32_t ownPID) {
    AgentWindowFilter filter;
    filter.app = request.app;
    filter.pid = request.pid;
    filter.title = request.title;
    filter.includeSelf = request.includeSelf.value_or(false);
    filter.allLayers = request.allLayers.value_or(false);
    filter.ownPID = ownPID;
    return filter;
}

bool AgentWindowFilter::matches(const AgentWindowInfo& window) const {
    if (!includeSelf && window.pid == ownPID && !(pid && *pid == ownPID)) {
        return false;
    }
    // "Always on top" and "always below" are states a user gives any window
    // through the window manager: such a window is still an application's
    // ordinary window, and is listed and found like one.
    if (!allLayers && (!windowlayer::isApplicationWindow(window.layer) ||
                       window.frame.width < kMinimumSide || window.frame.height < kMinimumSide)) {
        return false;
    }
    if (pid && window.pid != *pid) {
        return false;
    }
    if (app && !app->empty()) {
        const QString needle = lowered(*app);
        const bool inName = lowered(window.appName).contains(needle);
        const bool inBundle = window.bundleID && lowered(*window.bundleID).contains(needle);
        if (!inName && !inBundle) {
            return false;
        }
    }
    if (title && !title->empty() && !lowered(window.title).contains(lowered(*title))) {
        return false;
    }
    return true;
}

std::vector<AgentWindowInfo> AgentWindowFilter::filter(
    const std::vector<AgentWindowInfo>& windows) const {
    std::vector<AgentWindowInfo> kept;
    for (const auto& window : windows) {
        if (matches(window)) {
            kept.push_back(window);
        }
    }
    return kept;
}

std::optional<AgentWindowInfo> AgentWindowFilter::selectPrimary(
    const std::vector<AgentWindowInfo>& windows) const {
    const std::vector<AgentWindowInfo> matching = filter(windows);
    if (matching.empty()) {
        return std::nullopt;
    }
    if (app && !app->empty()) {
        const QString wanted = lowered(*app);
        for (const auto& window : matching) {
            if (lowered(window.appName) == wanted ||
                (window.bundleID && lowered(*window.bundleID) == wanted)) {
                return window;
            }
        }
    }
    return matching.front();
}

}  // namespace klipta
