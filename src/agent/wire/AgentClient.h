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
// "io_failed", "invalid_response". The message comes in English (what())
// and in Chinese, for the tool to show in its user's language.
class AgentClientError : public std::runtime_error {
public:
    AgentClientError(std::string code, const std::string& english, std::string chinese)
        : std::runtime_error(english), code_(std::move(code)), chinese_(std::move(chinese)) {}
    const std::string& code() const { return code_; }
    std::string message(bool chinese) const { return chinese ? chinese_ : what(); }

private:
    std::string code_;
    std::string chinese_;
};

// One exchange with the application's agent socket: connect, check that the
// listening process runs as this user, send one line, read one line. The
// whole exchange, connecting included, ends by `timeout`.
//
// A socket of another user is "unauthorized": when the connection is
// refused by the file's mode or by a folder on its path that this user may
// not enter, and when a server of another user accepts it (nothing is sent
// then; its own refusal is answered when it gives one).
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
