#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/wire/AgentProtocol.h"

namespace klipta {

// Which windows a windows listing or a capture by filter considers.
// Application and title match by case-insensitive substring; an exact
// application name only decides which of the matches a capture takes.
struct AgentWindowFilter {
    std::optional<std::string> app;
    std::optional<std::int32_t> pid;
    std::optional<std::string> title;
    bool includeSelf = false;
    bool allLayers = false;
    std::int32_t ownPID = 0;

    // `app`, `pid`, `title`, `includeSelf` and `allLayers` of a request.
    static AgentWindowFilter fromRequest(const AgentRequest& request, std::int32_t ownPID);

    bool matches(const AgentWindowInfo& window) const;
    // The matching windows in their given order.
    std::vector<AgentWindowInfo> filter(const std::vector<AgentWindowInfo>& windows) const;
    // The window a capture by filter takes: the first match whose application
    // name (or else bundle identifier) equals `app` ignoring case, else the
    // first match.
    std::optional<AgentWindowInfo> selectPrimary(const std::vector<AgentWindowInfo>& windows) const;

    friend bool operator==(const AgentWindowFilter&, const AgentWindowFilter&) = default;
};

}  // namespace klipta
