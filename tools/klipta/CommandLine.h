#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/wire/AgentProtocol.h"

namespace klipta::tool {

// The language of the tool's own texts (help, summaries, its own errors).
// The application's messages are passed on as the application wrote them.
enum class Language { english, chinese };

// The text of the two that is in `language`.
inline const char* pick(Language language, const char* english, const char* chinese) {
    return language == Language::chinese ? chinese : english;
}

// Chinese when the first of LC_ALL, LC_MESSAGES and LANG that is set and not
// empty names a Chinese locale ("zh…"); English otherwise.
Language languageOf(const char* lcAll, const char* lcMessages, const char* lang);
Language languageFromEnvironment();

// A command line the tool cannot run. `command` is the command it was
// meant for, when that much was understood.
class UsageError : public std::runtime_error {
public:
    UsageError(const std::string& message, std::optional<AgentAction> command)
        : std::runtime_error(message), command_(command) {}
    std::optional<AgentAction> command() const { return command_; }

private:
    std::optional<AgentAction> command_;
};

struct Command {
    enum class Kind { help, version, request, raw };
    Kind kind = Kind::help;
    // For `help`: the command whose help is asked for; nothing for the
    // overview.
    std::optional<AgentAction> helpFor;
    // For `request`.
    AgentRequest request;
    // For `raw`: the JSON to send, on one line.
    std::string rawJson;
    // Print the response JSON instead of the readable form.
    bool json = false;
};

// Parses the arguments after the program name. `workingDirectory` turns a
// relative output path (of --output, or of "outputPath" in --raw) into an
// absolute one, since the application resolves paths against its own
// folder, not the caller's. Throws UsageError.
Command parseCommandLine(const std::vector<std::string>& arguments,
                         const std::string& workingDirectory,
                         Language language = Language::english);

// True when --json stands among the arguments, so that even a command line
// that cannot be parsed is answered in JSON.
bool asksForJson(const std::vector<std::string>& arguments);

// The overview, or the help of one command.
std::string helpText(std::optional<AgentAction> command, Language language);

// The line after a usage error that says where the help is.
std::string usageHint(std::optional<AgentAction> command, Language language);

// True when a capture request names a target: a window (by number or by
// filter), a display or a rectangle.
bool namesCaptureTarget(const AgentRequest& request);

// Why a capture without a target is refused, naming every target option.
std::string missingTargetMessage(Language language);

// Why an output path that is not UTF-8 is refused: a request carries text,
// so the application could only write under another name. The path is shown
// with each stray byte as \xHH.
std::string outputPathNotUtf8Message(const std::string& path, Language language);

}  // namespace klipta::tool
