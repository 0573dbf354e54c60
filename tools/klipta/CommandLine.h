#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "agent/wire/AgentProtocol.h"

namespace klipta::tool {

// A command line the tool cannot run; the message is shown with the usage.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Command {
    enum class Kind { help, version, request, raw };
    Kind kind = Kind::help;
    // For `request`.
    AgentRequest request;
    // For `raw`: the JSON to send, on one line.
    std::string rawJson;
    // Print the response JSON instead of the readable form.
    bool json = false;
};

// Parses the arguments after the program name. `workingDirectory` turns a
// relative --output into an absolute path, since the application resolves
// paths against its own folder, not the caller's. Throws UsageError.
Command parseCommandLine(const std::vector<std::string>& arguments,
                         const std::string& workingDirectory);

// The help text (Chinese, like the rest of the interface).
const char* usageText();

}  // namespace klipta::tool
