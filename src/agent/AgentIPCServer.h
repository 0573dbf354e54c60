#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "agent/AgentIPCError.h"
#include "agent/wire/AgentProtocol.h"

namespace klipta {

// The per-user local socket through which the `klipta` tool reaches the
// running application: one request line in, one response line out per
// connection, peers of other users refused.
//
// The server knows nothing of the operations: every decoded request goes to
// the handler given at construction, which may answer from any thread, once.
// One thread reads and writes every connection without blocking, so a client
// that is slow to send or to read holds nothing but its own connection; only
// complete request lines go to a few tasks at a time on the file pool, which
// decode them and call the handler.
class AgentIPCServer {
public:
    using Reply = std::function<void(AgentResponse)>;
    // Called on a pool thread, for several connections at once. Must call
    // `reply` exactly once (from any thread); when every copy of `reply` is
    // dropped unanswered, the connection is closed without a response. May
    // block, but then holds one of the workers.
    using Handler = std::function<void(AgentRequest, Reply)>;

    struct Limits {
        // Reading one request and writing one response are each bounded by
        // this, as a whole: a client trickling bytes gets no more time.
        std::chrono::milliseconds ioTimeout{5000};
        // How long the handler may take to answer a status, window or
        // display request, and a capture; then the connection is closed
        // without an answer.
        std::chrono::milliseconds answerTimeout{5000};
        std::chrono::milliseconds captureAnswerTimeout{60000};
        // Connections open at once; further clients wait in the backlog.
        std::size_t maxConnections = 512;
        // Requests decoded and handed to the handler at once.
        std::size_t workers = 4;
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
    // this server bound. Requests already read are handed to the handler and
    // answered in the background; when this returns the handler is no longer
    // running and is never called again, so it may refer to things that end
    // with the server. A handler that waits for the thread calling stop()
    // must not be running then. Does nothing when stopped.
    void stop();
    bool isRunning() const;
    // Whether connections admitted before a stop are still being answered.
    // Destroying the server closes them unanswered; every thread of the
    // server has ended when its destructor returns.
    bool isServingStoppedConnections();

private:
    class Loop;
    struct FileIdentity {
        dev_t device;
        ino_t inode;
    };

    void removeStaleSocketFile(const std::string& path);
    // Joins and drops the stopped loops that have served everything. Holds
    // stateLock_.
    void joinFinishedLoops();

    const std::string socketPath_;
    const Handler handler_;
    const Limits limits_;

    mutable std::mutex stateLock_;
    std::optional<FileIdentity> boundFile_;
    std::shared_ptr<Loop> loop_;  // while running
    // Stopped, still answering what they admitted.
    std::vector<std::shared_ptr<Loop>> stopped_;
};

}  // namespace klipta
