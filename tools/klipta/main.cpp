/*
 * Runs the command-line client: it parses the arguments, answers help and version on the spot, and
 * otherwise sends one request over the application's socket and prints the line that comes back. A
 * capture without a target and an output path that is not UTF-8 are refused before the socket is
 * used. Results go to standard output and error text to standard error, so the two can be
 * redirected apart. The exit status is 0 for success, 2 for a command line that cannot be parsed
 * and 1 for the other failures handled here.
 */
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "CommandLine.h"
#include "Output.h"
#include "agent/wire/AgentClient.h"
#include "agent/wire/AgentSocketConfig.h"

namespace {

using namespace klipta;
using namespace std::chrono_literals;

// The whole exchange, connecting included. A capture of a large display and
// its encoding take well under this; a hung application must not hang the
// agent that called us.
constexpr auto kDeadline = 30s;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// getcwd reports ERANGE when the path does not fit, so the buffer doubles, from 4096 to 8192 and
// so on, until it does. Another error, such as a deleted directory, gives an empty string.
std::string currentDirectory() {
    std::vector<char> buffer(4096);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            return buffer.data();
        }
        if (errno != ERANGE) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

void print(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

// With json the failure goes out twice, as a response on standard output and as plain text on
// standard error. If the response cannot be encoded, the plain text and the exit status still
// report the failure.
int fail(bool json, const std::string& code, const std::string& message) {
    if (json) {
        try {
            print(stdout, encodeAgentResponse(AgentResponse::failure(code, message)) + "\n");
        } catch (const AgentWireError&) {
        }
    }
    print(stderr, tool::formatError(code, message));
    return kExitFailure;
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const tool::Language language = tool::languageFromEnvironment();
    const bool chinese = language == tool::Language::chinese;
    tool::Command command;
    try {
        command = tool::parseCommandLine(arguments, currentDirectory(), language);
    } catch (const tool::UsageError& error) {
        // Parsing threw before command was assigned, so command.json still holds its default and
        // the arguments themselves are searched instead.
        if (tool::asksForJson(arguments)) {
            try {
                print(stdout,
                      encodeAgentResponse(AgentResponse::failure("usage", error.what())) + "\n");
            } catch (const AgentWireError&) {
            }
        }
        print(stderr, std::string("klipta: ") + error.what() + "\n" +
                          tool::usageHint(error.command(), language) + "\n");
        return kExitUsage;
    }

    switch (command.kind) {
        case tool::Command::Kind::help:
            print(stdout, tool::helpText(command.helpFor, language));
            return 0;
        case tool::Command::Kind::version:
            std::printf("klipta %s\n", KLIPTA_VERSION);
            return 0;
        case tool::Command::Kind::request:
        case tool::Command::Kind::raw:
            break;
    }
    // A raw request passes by this check and the next one, since what it sends is rawJson and not
    // command.request.
    if (command.kind == tool::Command::Kind::request &&
        command.request.action == AgentAction::capture &&
        !tool::namesCaptureTarget(command.request)) {
        return fail(command.json, "missing_target", tool::missingTargetMessage(language));
    }
    // Checked here rather than left to the encoder: the answer is the one a
    // file that cannot be written gets.
    if (command.kind == tool::Command::Kind::request && command.request.outputPath &&
        !isValidUtf8(*command.request.outputPath)) {
        return fail(command.json, "capture_failed",
                    tool::outputPathNotUtf8Message(*command.request.outputPath, language));
    }

    const std::string socketPath =
        AgentSocketConfig::defaultSocketPath(AgentSocketConfig::processEnvironment(), ::getuid());

    std::string line;
    try {
        const std::string request = command.kind == tool::Command::Kind::raw
                                        ? command.rawJson
                                        : encodeAgentRequest(command.request);
        line = AgentClient::exchangeLine(socketPath, request, kDeadline);
    } catch (const AgentClientError& error) {
        return fail(command.json, error.code(), error.message(chinese));
    } catch (const AgentWireError& error) {
        return fail(command.json, "invalid_request", error.what());
    }

    AgentResponse response;
    try {
        // Decoded even when the JSON is to be passed on unchanged, so that an unreadable line ends
        // as invalid_response instead of being printed as an answer.
        response = decodeAgentResponse(line);
    } catch (const AgentWireError& error) {
        // Whatever answered is not Klipta: its bytes are no answer to pass on.
        return fail(
            command.json, "invalid_response",
            std::string(chinese ? "无法解析 Klipta 的响应：" : "Klipta's answer cannot be read: ") +
                error.what());
    }

    // Printed before response.ok is checked, so that a JSON caller also receives the application's
    // error response, exactly as it came.
    if (command.json) {
        print(stdout, line + "\n");
    }
    if (!response.ok) {
        const std::string code = response.error ? response.error->code : "unknown_error";
        const std::string message = response.error ? response.error->message
                                    : chinese      ? "Klipta 未说明原因。"
                                                   : "Klipta gave no reason.";
        print(stderr, tool::formatError(code, message));
        return kExitFailure;
    }
    if (!command.json) {
        print(stdout, tool::formatSuccess(command.request.action, response, language));
    }
    return 0;
}
