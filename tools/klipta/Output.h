#pragma once

#include <string>

#include "CommandLine.h"
#include "agent/wire/AgentProtocol.h"

namespace klipta::tool {

// The readable form of a successful answer, ending in a newline.
std::string formatSuccess(AgentAction action, const AgentResponse& response,
                          Language language = Language::english);

// "klipta: <code>: <message>\n", for standard error.
std::string formatError(const std::string& code, const std::string& message);

}  // namespace klipta::tool
