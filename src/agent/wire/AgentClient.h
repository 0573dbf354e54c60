#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

#include "agent/wire/AgentProtocol.h"

namespace klipta {

// A failure on the client's side of the socket, before any answer arrived.
// `code` is a wire-style word the tool prints and the skill document lists:
// "socket_path_too_long", "not_running", "unauthorized", "timeout",
// "io_failed", "invalid_response".
class AgentClientError : public std::runtime_error {
public:
    AgentClientError(std::string code, const std::string& message)
        : std::runtime_error(message), code_(std::move(code)) {}
    const std::string& code() const { return code_; }

private:
    std::string code_;
};

// One exchange with the application's agent socket: connect, check that the
// listening process runs as this user, send one line, read one line. The
// whole exchange, connecting included, ends by `timeout`.
namespace AgentClient {

// Sends `requestJson` (one line, without the newline) and answers the response
// line without its newline. Throws AgentClientError.
std::string exchangeLine(const std::string& socketPath, std::string_view requestJson,
                         std::chrono::milliseconds timeout);

// Encodes, exchanges and decodes. Throws AgentClientError (a response that
// does not decode is "invalid_response").
AgentResponse send(const std::string& socketPath, const AgentRequest& request,
                   std::chrono::milliseconds timeout);

}  // namespace AgentClient

}  // namespace klipta
