#include "agent/AgentIPCServer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "agent/wire/AgentSocketConfig.h"
#include "core/Logging.h"
#include "platform/Concurrency.h"

namespace klipta {

namespace {

using Clock = BootClock;

constexpr std::size_t kReadChunk = 4096;
// The error number reported for a client that closed without sending a byte.
constexpr int kReadEmptyErrno = EIO;
// After a failed accept (out of descriptors and the like), the listening
// socket is left alone this long rather than spinning on it.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(50);

sockaddr_un socketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof(address.sun_path) - 1));
    return address;
}

bool peerIsSameUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           length == sizeof(credentials) && credentials.uid == ::getuid();
}

// The response as it goes on the wire: its line and a newline; empty when it
// cannot be encoded (nothing is sent then).
std::string responseLine(const AgentResponse& response) {
    try {
        std::string bytes = encodeAgentResponse(response);
        bytes.push_back('\n');
        return bytes;
    } catch (const AgentWireError&) {
        return {};
    }
}

std::string failureLine(const AgentIPCError& error) {
    if (error.kind() == AgentIPCError::Kind::requestTooLarge) {
        return responseLine(AgentResponse::failure(
            "request_too_large", "Request exceeds maximum size of " +
                                     std::to_string(AgentIPCServer::kMaxRequestBytes) + " bytes."));
    }
    return responseLine(AgentResponse::failure("invalid_request", error.description()));
}

int millisecondsUntil(Clock::time_point when, Clock::time_point now) {
    if (when <= now) {
        return 0;
    }
    // Rounded up, so that the wait never ends just before its deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::min<long long>(left, 1 << 30));
}

}  // namespace

// One run of the server between start() and stop(): the thread that accepts,
// reads and writes every connection, and the tasks on the file pool that turn
// complete lines into answers, a few at a time. The tasks are done with the
// stop; the loop thread serves the connections it admitted to their end,
// unless the server goes first. The server waits for every task and joins
// the thread before it lets go of the loop.
class AgentIPCServer::Loop : public std::enable_shared_from_this<Loop> {
public:
    Loop(int listenFd, int wakeFd, Handler handler, Limits limits)
        : listenFd_(listenFd),
          wakeFd_(wakeFd),
          handler_(std::move(handler)),
          limits_(limits),
          workers_(pools::io(), static_cast<int>(limits.workers)) {}
    ~Loop() {
        if (io_.joinable()) {
            // Only a server destroyed from its own loop thread gets here
            // with the thread unjoined.
            io_.detach();
        }
        if (listenFd_ >= 0) {
            ::close(listenFd_);
        }
        ::close(wakeFd_);
    }

    // Starts the loop thread; throws std::system_error when it cannot be had.
    void start() {
        io_ = dedicatedThread("klipta-agent-io", [this] { run(); });
    }

    // Waits for the workers' tasks, which are done once a stop was requested
    // and what was read before it is handled; not from inside the handler,
    // whose own task cannot be waited for.
    void joinWorkers() {
        if (insideHandler_ != this) {
            workers_.waitForDone();
        }
    }

    // Whether the loop thread has served every admitted connection.
    bool isDone() const { return ioDone_.load(std::memory_order_acquire); }

    // Closes what is still admitted, unanswered, and joins every thread.
    void abandon() {
        {
            const std::lock_guard lock(mutex_);
            stopRequested_ = true;
            abandoned_ = true;
        }
        wake();
        joinWorkers();
        join(io_);
    }

    // Stops accepting; what was admitted is served to its end.
    void requestStop() {
        {
            const std::lock_guard lock(mutex_);
            stopRequested_ = true;
        }
        wake();
    }

    // Waits until the handler is no longer called: every request line read
    // before the stop has been handed over and every call has returned. A
    // call that stops the server from inside the handler does not wait for
    // itself. Answers given later, from any thread, still reach their
    // clients; requests completed after the stop close unanswered.
    void waitForHandlers() {
        std::unique_lock lock(mutex_);
        const int own = insideHandler_ == this ? 1 : 0;
        handlersIdle_.wait(lock, [&] { return jobs_.empty() && handlersRunning_ <= own; });
    }

private:
    enum class Phase { reading, handling, writing };
    struct Connection {
        int fd = -1;
        Phase phase = Phase::reading;
        std::string in;
        std::string out;
        std::size_t written = 0;
        Clock::time_point deadline;
    };
    struct Message {
        std::uint64_t id;
        // An answer to write; empty: close without one.
        std::optional<std::string> answer;
        // Otherwise: the handler's time to answer ends then.
        Clock::time_point answerDeadline;
    };
    // A request line to decode and hand to the handler.
    struct Job {
        std::uint64_t id;
        std::string line;
    };

    // The answer of one request, to be given once; dropping every copy of
    // the reply unanswered closes the connection.
    struct ReplyState {
        std::weak_ptr<Loop> loop;
        std::uint64_t id;
        std::atomic<bool> given{false};

        void give(const AgentResponse& response) {
            if (given.exchange(true)) {
                return;
            }
            if (const auto owner = loop.lock()) {
                // Encoded here, on the answering thread: an answer is small,
                // and never waits behind the requests of others.
                owner->post({id, responseLine(response), {}});
            }
        }
        ~ReplyState() {
            if (!given.load()) {
                if (const auto owner = loop.lock()) {
                    owner->post({id, std::string(), {}});
                }
            }
        }
    };

    static void join(std::thread& thread) {
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
            thread.join();
        }
    }

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof(one));
    }

    // False once a stop was requested: from then on the handler gets
    // nothing new.
    bool enqueue(Job job) {
        {
            const std::lock_guard lock(mutex_);
            if (stopRequested_) {
                return false;
            }
            jobs_.push_back(std::move(job));
        }
        // One task per request; the queue runs a few at once.
        workers_.start([this] { work(); });
        return true;
    }

    void post(Message message) {
        {
            const std::lock_guard lock(mutex_);
            inbox_.push_back(std::move(message));
        }
        wake();
    }

    // ------------------------------------------------------------ workers

    // Hands the oldest request to the handler.
    void work() {
        Job job;
        {
            const std::lock_guard lock(mutex_);
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
            ++handlersRunning_;
        }
        insideHandler_ = this;
        handle(std::move(job));
        insideHandler_ = nullptr;
        {
            const std::lock_guard lock(mutex_);
            --handlersRunning_;
        }
        handlersIdle_.notify_all();
    }

    void handle(Job job) {
        AgentRequest request;
        try {
            request = decodeAgentRequest(job.line);
        } catch (const AgentWireError& error) {
            post({job.id,
                  responseLine(AgentResponse::failure("invalid_request", error.what())),
                  {}});
            return;
        }
        const auto budget = request.action == AgentAction::capture ? limits_.captureAnswerTimeout
                                                                   : limits_.answerTimeout;
        post({job.id, std::nullopt, Clock::now() + budget});

        auto state = std::make_shared<ReplyState>();
        state->loop = weak_from_this();
        state->id = job.id;
        try {
            handler_(std::move(request),
                     [state](AgentResponse response) { state->give(response); });
        } catch (...) {
            // A handler that broke its promise not to throw: once its copies
            // of the reply are gone, the connection closes unanswered.
        }
    }

    // ---------------------------------------------------------- the loop

    void run() {
        std::vector<pollfd> polled;
        std::vector<std::uint64_t> polledIDs;
        for (;;) {
            const Clock::time_point now = Clock::now();
            bool stopRequested = false;
            bool abandoned = false;
            std::vector<Message> messages;
            {
                const std::lock_guard lock(mutex_);
                stopRequested = stopRequested_;
                abandoned = abandoned_;
                messages.swap(inbox_);
            }
            if (abandoned) {
                while (!connections_.empty()) {
                    close(connections_.begin());
                }
            }
            for (Message& message : messages) {
                receive(std::move(message), now);
            }
            if (stopRequested && listenFd_ >= 0) {
                ::close(listenFd_);
                listenFd_ = -1;
            }
            if (stopRequested && connections_.empty()) {
                break;
            }

            polled.clear();
            polledIDs.clear();
            polled.push_back({wakeFd_, POLLIN, 0});
            const bool accepting = listenFd_ >= 0 && connections_.size() < limits_.maxConnections &&
                                   now >= acceptResumesAt_;
            if (accepting) {
                polled.push_back({listenFd_, POLLIN, 0});
            }
            std::optional<Clock::time_point> next;
            if (listenFd_ >= 0 && !accepting && now < acceptResumesAt_) {
                next = acceptResumesAt_;
            }
            for (const auto& [id, connection] : connections_) {
                next = next ? std::min(*next, connection.deadline) : connection.deadline;
                if (connection.phase == Phase::handling) {
                    continue;
                }
                polled.push_back(
                    {connection.fd,
                     static_cast<short>(connection.phase == Phase::reading ? POLLIN : POLLOUT), 0});
                polledIDs.push_back(id);
            }

            const int timeout = next ? millisecondsUntil(*next, now) : -1;
            const int ready = ::poll(polled.data(), polled.size(), timeout);
            if (ready < 0 && errno != EINTR) {
                qCCritical(lcAgentIpc, "poll failed errno=%d", errno);
                std::this_thread::sleep_for(kAcceptBackoff);
                continue;
            }
            const Clock::time_point after = Clock::now();
            std::size_t index = 0;
            if (ready > 0 && (polled[index++].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t drained = ::read(wakeFd_, &count, sizeof(count));
            }
            if (accepting && ready > 0 && polled[index++].revents != 0) {
                acceptPending(after);
            }
            for (std::size_t i = 0; ready > 0 && i < polledIDs.size(); ++i) {
                if (polled[index + i].revents == 0) {
                    continue;
                }
                const auto it = connections_.find(polledIDs[i]);
                if (it == connections_.end()) {
                    continue;
                }
                if (it->second.phase == Phase::reading) {
                    readFrom(it->first, it->second, after);
                } else if (it->second.phase == Phase::writing) {
                    writeTo(it->first, it->second);
                }
            }
            expire(Clock::now());
        }
        ioDone_.store(true, std::memory_order_release);
    }

    void receive(Message message, Clock::time_point now) {
        const auto it = connections_.find(message.id);
        if (it == connections_.end() || it->second.phase != Phase::handling) {
            return;  // closed meanwhile: its time ran out
        }
        if (!message.answer) {
            it->second.deadline = message.answerDeadline;
        } else if (message.answer->empty()) {
            close(it);
        } else {
            respond(it->first, it->second, std::move(*message.answer), now);
        }
    }

    void acceptPending(Clock::time_point now) {
        while (connections_.size() < limits_.maxConnections) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                const int error = errno;
                if (error == ECONNABORTED) {
                    continue;
                }
                if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR) {
                    qCCritical(lcAgentIpc, "accept failed errno=%d", error);
                    acceptResumesAt_ = now + kAcceptBackoff;
                }
                return;
            }
            const std::uint64_t id = nextID_++;
            Connection& connection = connections_[id];
            connection.fd = fd;
            connection.deadline = now + limits_.ioTimeout;
            if (!peerIsSameUser(fd)) {
                // Refused unread.
                respond(id, connection,
                        responseLine(AgentResponse::failure("unauthorized", "Peer UID mismatch.")),
                        now);
            }
        }
    }

    void readFrom(std::uint64_t id, Connection& connection, Clock::time_point now) {
        for (;;) {
            char buffer[kReadChunk];
            const ssize_t n = ::read(connection.fd, buffer, sizeof(buffer));
            if (n > 0) {
                const auto count = static_cast<std::size_t>(n);
                const auto* newline = static_cast<const char*>(std::memchr(buffer, '\n', count));
                const std::size_t take =
                    newline != nullptr ? static_cast<std::size_t>(newline - buffer) : count;
                if (connection.in.size() + take > kMaxRequestBytes) {
                    respond(id, connection,
                            failureLine(AgentIPCError::requestTooLarge(
                                static_cast<std::int64_t>(kMaxRequestBytes))),
                            now);
                    return;
                }
                connection.in.append(buffer, take);
                if (newline != nullptr) {
                    complete(id, connection, now);
                    return;
                }
            } else if (n == 0) {
                // End of input: a request without its newline is accepted.
                if (connection.in.empty()) {
                    respond(
                        id, connection,
                        failureLine(AgentIPCError::syscallFailed("read_empty", kReadEmptyErrno)),
                        now);
                } else {
                    complete(id, connection, now);
                }
                return;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return;
            } else if (errno != EINTR) {
                respond(id, connection, failureLine(AgentIPCError::syscallFailed("read", errno)),
                        now);
                return;
            }
        }
    }

    void complete(std::uint64_t id, Connection& connection, Clock::time_point now) {
        connection.phase = Phase::handling;
        // Until a worker has read the request and knows its budget.
        connection.deadline = now + std::max(limits_.answerTimeout, limits_.captureAnswerTimeout);
        if (!enqueue({id, std::move(connection.in)})) {
            close(connections_.find(id));
        }
    }

    void respond(std::uint64_t id, Connection& connection, std::string bytes,
                 Clock::time_point now) {
        if (bytes.empty()) {
            close(connections_.find(id));
            return;
        }
        connection.phase = Phase::writing;
        connection.out = std::move(bytes);
        connection.written = 0;
        connection.deadline = now + limits_.ioTimeout;
        writeTo(id, connection);
    }

    void writeTo(std::uint64_t id, Connection& connection) {
        while (connection.written < connection.out.size()) {
            const ssize_t n =
                ::send(connection.fd, connection.out.data() + connection.written,
                       connection.out.size() - connection.written, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                connection.written += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;  // the client reads slowly: wait for room
            } else {
                break;  // the peer is gone
            }
        }
        close(connections_.find(id));
    }

    void expire(Clock::time_point now) {
        for (auto it = connections_.begin(); it != connections_.end();) {
            auto current = it++;
            Connection& connection = current->second;
            if (connection.deadline > now) {
                continue;
            }
            if (connection.phase == Phase::reading) {
                // No whole line in time: say so, then close.
                respond(current->first, connection,
                        failureLine(AgentIPCError::syscallFailed("read", EAGAIN)), now);
            } else {
                // An answer that does not come, or a client that does not
                // read it: close without more.
                close(current);
            }
        }
    }

    void close(std::unordered_map<std::uint64_t, Connection>::iterator it) {
        if (it == connections_.end()) {
            return;
        }
        ::close(it->second.fd);
        connections_.erase(it);
    }

    // Owned by the loop thread.
    int listenFd_;
    std::unordered_map<std::uint64_t, Connection> connections_;
    std::uint64_t nextID_ = 1;
    Clock::time_point acceptResumesAt_{};

    const int wakeFd_;
    const Handler handler_;
    const Limits limits_;

    std::mutex mutex_;
    std::condition_variable handlersIdle_;
    std::deque<Job> jobs_;
    int handlersRunning_ = 0;  // jobs taken by a worker and not yet done
    std::vector<Message> inbox_;
    bool stopRequested_ = false;
    bool abandoned_ = false;
    std::atomic<bool> ioDone_{false};

    std::thread io_;
    WorkQueue workers_;
    // The loop whose handler the current thread is in, if any.
    static thread_local const Loop* insideHandler_;
};

thread_local const AgentIPCServer::Loop* AgentIPCServer::Loop::insideHandler_ = nullptr;

AgentIPCServer::AgentIPCServer(std::string socketPath, Handler handler)
    : AgentIPCServer(std::move(socketPath), std::move(handler), Limits{}) {
}

AgentIPCServer::AgentIPCServer(std::string socketPath, Handler handler, Limits limits)
    : socketPath_(std::move(socketPath)), handler_(std::move(handler)), limits_([&] {
          limits.maxConnections = std::max<std::size_t>(1, limits.maxConnections);
          limits.workers = std::max<std::size_t>(1, limits.workers);
          return limits;
      }()) {
}

AgentIPCServer::~AgentIPCServer() {
    stop();
    for (const std::shared_ptr<Loop>& loop : stopped_) {
        loop->abandon();
    }
}

bool AgentIPCServer::isServingStoppedConnections() {
    const std::lock_guard lock(stateLock_);
    joinFinishedLoops();
    return !stopped_.empty();
}

void AgentIPCServer::joinFinishedLoops() {
    std::erase_if(stopped_, [](const std::shared_ptr<Loop>& loop) {
        if (!loop->isDone()) {
            return false;
        }
        loop->abandon();
        return true;
    });
}

bool AgentIPCServer::isRunning() const {
    const std::lock_guard lock(stateLock_);
    return loop_ != nullptr;
}

void AgentIPCServer::removeStaleSocketFile(const std::string& path) {
    // Only a socket of ours that nobody listens on is ours to remove: a
    // KLIPTA_SOCKET naming a regular file, another user's file or a live
    // instance must not be destroyed by starting.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return;  // nothing there (or unreadable: bind will say so)
    }
    if (!S_ISSOCK(info.st_mode)) {
        throw AgentIPCError::socketPathInUse(path, AgentIPCError::Blocker::notASocket);
    }
    if (info.st_uid != ::getuid()) {
        throw AgentIPCError::socketPathInUse(path, AgentIPCError::Blocker::otherUsersSocket);
    }
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) {
        throw AgentIPCError::syscallFailed("socket", errno);
    }
    const sockaddr_un address = socketAddress(path);
    const int result =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int error = result == 0 ? 0 : errno;
    ::close(probe);
    if (result == 0 || error == EAGAIN || error == EINPROGRESS) {
        throw AgentIPCError::socketPathInUse(path, AgentIPCError::Blocker::listeningServer);
    }
    if (error != ECONNREFUSED && error != ENOENT) {
        throw AgentIPCError::socketPathInUse(path, AgentIPCError::Blocker::unprobeable, error);
    }
    ::unlink(path.c_str());
}

void AgentIPCServer::start() {
    const std::lock_guard lock(stateLock_);
    if (loop_) {
        return;
    }
    joinFinishedLoops();
    const std::string& path = socketPath_;
    if (path.size() > AgentSocketConfig::kMaxPathBytes) {
        throw AgentIPCError::socketPathTooLong(path);
    }
    const sockaddr_un address = socketAddress(path);

    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(parent, ignored);
    }

    removeStaleSocketFile(path);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw AgentIPCError::syscallFailed("socket", errno);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        ::close(fd);
        throw AgentIPCError::syscallFailed("bind", error);
    }
    ::chmod(path.c_str(), 0600);

    std::optional<FileIdentity> bound;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        bound = FileIdentity{info.st_dev, info.st_ino};
    }

    const auto fail = [&](const char* operation, int error) {
        ::close(fd);
        ::unlink(path.c_str());
        return AgentIPCError::syscallFailed(operation, error);
    };
    if (::listen(fd, kListenBacklog) != 0) {
        throw fail("listen", errno);
    }
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) {
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        throw fail("eventfd", errno);
    }
    auto loop = std::make_shared<Loop>(fd, wakeFd, handler_, limits_);
    try {
        loop->start();
    } catch (const std::system_error& error) {
        // The loop owns both descriptors now, and closes them as it goes.
        ::unlink(path.c_str());
        throw AgentIPCError::syscallFailed("thread", error.code().value());
    }
    boundFile_ = bound;
    loop_ = std::move(loop);
    qCInfo(lcAgentIpc, "Agent IPC server listening at %s", path.c_str());
}

void AgentIPCServer::stop() {
    std::optional<FileIdentity> bound;
    std::shared_ptr<Loop> loop;
    {
        const std::lock_guard lock(stateLock_);
        if (!loop_) {
            return;
        }
        bound = boundFile_;
        boundFile_.reset();
        loop = std::move(loop_);
    }
    loop->requestStop();
    // Whatever the handler holds by reference may go once this returns.
    loop->waitForHandlers();
    loop->joinWorkers();
    {
        // Its loop thread answers what was admitted; it is joined once done,
        // or when the server goes.
        const std::lock_guard lock(stateLock_);
        joinFinishedLoops();
        stopped_.push_back(std::move(loop));
    }

    if (!bound) {
        ::unlink(socketPath_.c_str());
    } else {
        struct stat info {};
        if (::stat(socketPath_.c_str(), &info) == 0 && info.st_dev == bound->device &&
            info.st_ino == bound->inode) {
            ::unlink(socketPath_.c_str());
        }
    }
    qCInfo(lcAgentIpc, "Agent IPC server stopped");
}

}  // namespace klipta
