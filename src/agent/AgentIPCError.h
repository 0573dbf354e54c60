#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace klipta {

// Why the agent socket server could not start, or could not read a request.
// The description is English: it goes to the log and to the client.
class AgentIPCError : public std::exception {
public:
    enum class Kind {
        socketPathTooLong,
        requestTooLarge,
        syscallFailed,
        // Something that is not our stale socket stands at the path.
        socketPathInUse,
    };

    static AgentIPCError socketPathTooLong(const std::string& path);
    static AgentIPCError requestTooLarge(std::int64_t limit);
    static AgentIPCError syscallFailed(const std::string& operation, std::int32_t errorNumber);
    // What stands at the path instead of a stale socket of ours.
    enum class Blocker {
        notASocket,
        otherUsersSocket,
        listeningServer,
        // The socket could not be probed; errorNumber() says why.
        unprobeable,
    };

    static AgentIPCError socketPathInUse(const std::string& path, Blocker blocker,
                                         std::int32_t errorNumber = 0);

    Kind kind() const { return kind_; }
    // For socketPathInUse.
    Blocker blocker() const { return blocker_; }
    const std::string& operation() const { return operation_; }
    std::int32_t errorNumber() const { return errorNumber_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    AgentIPCError(Kind kind, std::string description)
        : kind_(kind), description_(std::move(description)) {}

    Kind kind_;
    std::string operation_;
    std::int32_t errorNumber_ = 0;
    Blocker blocker_ = Blocker::notASocket;
    std::string description_;
};

}  // namespace klipta
