/*
 * Builds the errors that the socket server throws or turns into client replies. Each factory
 * composes the English description once; system call and path conflicts also keep their details as
 * fields, so startFailureText can word them in Chinese without parsing text.
 */
#include "agent/AgentIPCError.h"

#include <cstring>

namespace klipta {

namespace {

// strerror is not thread-safe; connections fail on worker threads.
std::string systemString(int errorNumber) {
    char buffer[256];
    // The GNU variant may return a static string and leave the buffer unused, so the returned
    // pointer is what gets copied.
    return ::strerror_r(errorNumber, buffer, sizeof(buffer));
}

}  // namespace

AgentIPCError AgentIPCError::socketPathTooLong(const std::string& path) {
    return {Kind::socketPathTooLong, "Agent IPC socket path exceeds Unix domain limit: " + path};
}

AgentIPCError AgentIPCError::requestTooLarge(std::int64_t limit) {
    return {Kind::requestTooLarge,
            "Agent IPC request exceeds maximum size of " + std::to_string(limit) + " bytes."};
}

AgentIPCError AgentIPCError::syscallFailed(const std::string& operation, std::int32_t errorNumber) {
    // For example, "bind" with errno 13 reads "Agent IPC bind failed: Permission denied (13)" in
    // an English locale.
    AgentIPCError error(Kind::syscallFailed, "Agent IPC " + operation +
                                                 " failed: " + systemString(errorNumber) + " (" +
                                                 std::to_string(errorNumber) + ")");
    error.operation_ = operation;
    error.errorNumber_ = errorNumber;
    return error;
}

AgentIPCError AgentIPCError::socketPathInUse(const std::string& path, Blocker blocker,
                                             std::int32_t errorNumber) {
    std::string reason;
    switch (blocker) {
        case Blocker::notASocket:
            reason = "not a socket";
            break;
        case Blocker::otherUsersSocket:
            reason = "owned by another user";
            break;
        case Blocker::listeningServer:
            reason = "another server is listening";
            break;
        case Blocker::unprobeable:
            reason = "cannot probe: " + std::to_string(errorNumber);
            break;
    }
    AgentIPCError error(
        Kind::socketPathInUse,
        "Agent IPC socket path is in use and was left untouched: " + path + " (" + reason + ")");
    // Other kinds keep the default blocker, notASocket, so check kind() before reading it.
    error.blocker_ = blocker;
    error.errorNumber_ = errorNumber;
    return error;
}

}  // namespace klipta
