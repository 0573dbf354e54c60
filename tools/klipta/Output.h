#pragma once

#include <string>

#include "agent/wire/AgentProtocol.h"

namespace klipta::tool {

// The readable form of a successful answer, ending in a newline.
std::string formatSuccess(AgentAction action, const AgentResponse& response);

// "klipta: <code>: <message>\n", for standard error.
std::string formatError(const std::string& code, const std::string& message);

}  // namespace klipta::tool
