#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

#include "agent/AgentIPCError.h"
#include "agent/wire/AgentProtocol.h"

namespace klipta {

// The per-user local socket through which the `klipta` tool reaches the
// running application: one request line in, one response line out per
// connection, peers of other users refused.
//
// The server knows nothing of the operations: every decoded request goes to
// the handler given at construction, which may answer from any thread, once.
// Connections are served on their own threads; the accept thread never waits
// on a client.
class AgentIPCServer {
public:
    using Reply = std::function<void(AgentResponse)>;
    // Called on a connection's thread. Must call `reply` exactly once (from
    // any thread); when every copy of `reply` is dropped unanswered, the
    // connection is closed without a response.
    using Handler = std::function<void(AgentRequest, Reply)>;

    struct Limits {
        // Reading one request and writing one response are each bounded by
        // this, as a whole: a client trickling bytes cannot hold a thread.
        std::chrono::milliseconds ioTimeout{5000};
        // Connections served at once; further clients wait in the backlog.
        std::size_t maxConnections = 64;
    };

    static constexpr std::size_t kMaxRequestBytes = 65536;
    static constexpr int kListenBacklog = 16;

    AgentIPCServer(std::string socketPath, Handler handler);
    AgentIPCServer(std::string socketPath, Handler handler, Limits limits);
    ~AgentIPCServer();

    AgentIPCServer(const AgentIPCServer&) = delete;
    AgentIPCServer& operator=(const AgentIPCServer&) = delete;

    const std::string& socketPath() const { return socketPath_; }

    // Binds and listens; throws AgentIPCError. Does nothing when running.
    void start();
    // Stops listening and removes the socket file when it is still the one
    // this server bound. Connections already admitted are served to the end.
    // Does nothing when stopped.
    void stop();
    bool isRunning() const;

    // Reads one request line (without its newline) from a blocking socket,
    // at most `maxBytes` before the newline, by `deadline`. Throws
    // AgentIPCError: requestTooLarge, or syscallFailed with "read" (a time-out
    // is EAGAIN) or "read_empty" (end of input before any byte).
    static std::string readLine(int fd, std::size_t maxBytes,
                                std::chrono::steady_clock::time_point deadline);
    // Writes the encoded response and a newline; a response that cannot be
    // encoded writes nothing. Failures end the write silently.
    static void writeResponse(const AgentResponse& response, int fd,
                              std::chrono::steady_clock::time_point deadline);

private:
    struct Shared;
    struct FileIdentity {
        dev_t device;
        ino_t inode;
    };

    void removeStaleSocketFile(const std::string& path);
    void acceptLoop(int listenFd, int wakeFd);

    const std::string socketPath_;
    const std::shared_ptr<Shared> shared_;

    mutable std::mutex stateLock_;
    bool isRunning_ = false;
    std::optional<FileIdentity> boundFile_;
    std::thread acceptThread_;
    int wakeFd_ = -1;
};

}  // namespace klipta
