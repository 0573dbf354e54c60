#include "agent/AgentIPCServer.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "agent/wire/AgentSocketConfig.h"
#include "core/Logging.h"

namespace klipta {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 4096;
// The error number reported for a client that closed without sending a byte.
constexpr int kReadEmptyErrno = EIO;

int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits until `fd` is ready for `events`; false when the deadline passed or
// the wait failed.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, remainingMs(deadline));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

sockaddr_un socketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof(address.sun_path) - 1));
    return address;
}

void setTimeouts(int fd, std::chrono::milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value));
}

bool peerIsSameUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           length == sizeof(credentials) && credentials.uid == ::getuid();
}

}  // namespace

struct AgentIPCServer::Shared {
    Handler handler;
    Limits limits;

    std::mutex mutex;
    std::condition_variable slotFreed;
    std::size_t active = 0;
    bool acceptStopping = false;

    // Holds one connection slot for the life of a connection thread.
    struct Slot {
        std::shared_ptr<Shared> shared;
        ~Slot() {
            {
                const std::lock_guard lock(shared->mutex);
                --shared->active;
            }
            shared->slotFreed.notify_all();
        }
    };

    static void serve(const std::shared_ptr<Shared>& shared, int fd, bool authorized);
};

void AgentIPCServer::Shared::serve(const std::shared_ptr<Shared>& shared, int fd, bool authorized) {
    const Slot slot{shared};
    const auto timeout = shared->limits.ioTimeout;

    if (!authorized) {
        writeResponse(AgentResponse::failure("unauthorized", "Peer UID mismatch."), fd,
                      Clock::now() + timeout);
        ::close(fd);
        return;
    }

    std::optional<AgentResponse> response;
    try {
        const std::string line = readLine(fd, kMaxRequestBytes, Clock::now() + timeout);
        AgentRequest request = decodeAgentRequest(line);

        auto promise = std::make_shared<std::promise<AgentResponse>>();
        auto answered = std::make_shared<std::atomic<bool>>(false);
        std::future<AgentResponse> future = promise->get_future();
        shared->handler(std::move(request), [promise, answered](AgentResponse reply) {
            if (!answered->exchange(true)) {
                promise->set_value(std::move(reply));
            }
        });
        promise.reset();
        try {
            response = future.get();
        } catch (const std::future_error&) {
            // The handler dropped the request (the application is quitting).
        }
    } catch (const AgentIPCError& error) {
        if (error.kind() == AgentIPCError::Kind::requestTooLarge) {
            response = AgentResponse::failure(
                "request_too_large",
                "Request exceeds maximum size of " + std::to_string(kMaxRequestBytes) + " bytes.");
        } else {
            response = AgentResponse::failure("invalid_request", error.description());
        }
    } catch (const AgentWireError& error) {
        response = AgentResponse::failure("invalid_request", error.what());
    } catch (...) {
        // Out of memory or a handler that broke its promise not to throw:
        // close this connection, keep the server.
        response.reset();
    }
    if (response) {
        writeResponse(*response, fd, Clock::now() + timeout);
    }
    ::close(fd);
}

AgentIPCServer::AgentIPCServer(std::string socketPath, Handler handler)
    : AgentIPCServer(std::move(socketPath), std::move(handler), Limits{}) {
}

AgentIPCServer::AgentIPCServer(std::string socketPath, Handler handler, Limits limits)
    : socketPath_(std::move(socketPath)), shared_(std::make_shared<Shared>()) {
    shared_->handler = std::move(handler);
    shared_->limits = limits;
    shared_->limits.maxConnections = std::max<std::size_t>(1, limits.maxConnections);
}

AgentIPCServer::~AgentIPCServer() {
    stop();
}

bool AgentIPCServer::isRunning() const {
    const std::lock_guard lock(stateLock_);
    return isRunning_;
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
        throw AgentIPCError::socketPathInUse(path, "not a socket");
    }
    if (info.st_uid != ::getuid()) {
        throw AgentIPCError::socketPathInUse(path, "owned by another user");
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
        throw AgentIPCError::socketPathInUse(path, "another server is listening");
    }
    if (error != ECONNREFUSED && error != ENOENT) {
        throw AgentIPCError::socketPathInUse(path,
                                             std::string("cannot probe: ") + std::to_string(error));
    }
    ::unlink(path.c_str());
}

void AgentIPCServer::start() {
    const std::lock_guard lock(stateLock_);
    if (isRunning_) {
        return;
    }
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

    if (::listen(fd, kListenBacklog) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        throw AgentIPCError::syscallFailed("listen", error);
    }
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) {
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }

    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        throw AgentIPCError::syscallFailed("eventfd", error);
    }
    {
        const std::lock_guard sharedLock(shared_->mutex);
        shared_->acceptStopping = false;
    }
    wakeFd_ = wakeFd;
    boundFile_ = bound;
    acceptThread_ = std::thread([this, fd, wakeFd] { acceptLoop(fd, wakeFd); });
    isRunning_ = true;
    qCInfo(lcAgentIpc, "Agent IPC server listening at %s", path.c_str());
}

void AgentIPCServer::acceptLoop(int listenFd, int wakeFd) {
    const std::shared_ptr<Shared> shared = shared_;
    for (;;) {
        {
            std::unique_lock lock(shared->mutex);
            shared->slotFreed.wait(lock, [&] {
                return shared->acceptStopping || shared->active < shared->limits.maxConnections;
            });
            if (shared->acceptStopping) {
                break;
            }
        }
        pollfd entries[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            qCCritical(lcAgentIpc, "accept failed errno=%d", errno);
            break;
        }
        if (entries[1].revents != 0) {
            break;
        }
        // Drain what is pending, as long as there is a free slot.
        for (;;) {
            {
                const std::lock_guard lock(shared->mutex);
                if (shared->active >= shared->limits.maxConnections) {
                    break;
                }
            }
            const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                const int error = errno;
                if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR) {
                    qCCritical(lcAgentIpc, "accept failed errno=%d", error);
                    // Out of descriptors and the like: give the system a
                    // moment rather than spinning on a ready socket.
                    ::usleep(50 * 1000);
                }
                break;
            }
            if (const int flags = ::fcntl(client, F_GETFL); flags >= 0 && (flags & O_NONBLOCK)) {
                ::fcntl(client, F_SETFL, flags & ~O_NONBLOCK);
            }
            setTimeouts(client, shared->limits.ioTimeout);
            const bool authorized = peerIsSameUser(client);
            {
                const std::lock_guard lock(shared->mutex);
                ++shared->active;
            }
            try {
                std::thread(&Shared::serve, shared, client, authorized).detach();
            } catch (const std::system_error&) {
                // No thread to be had: drop this client and free its slot.
                ::close(client);
                {
                    const std::lock_guard lock(shared->mutex);
                    --shared->active;
                }
            }
        }
    }
    ::close(listenFd);
}

void AgentIPCServer::stop() {
    std::optional<FileIdentity> bound;
    std::thread acceptThread;
    int wakeFd = -1;
    {
        const std::lock_guard lock(stateLock_);
        if (!isRunning_) {
            return;
        }
        bound = boundFile_;
        boundFile_.reset();
        acceptThread = std::move(acceptThread_);
        wakeFd = wakeFd_;
        wakeFd_ = -1;
        isRunning_ = false;
    }
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->acceptStopping = true;
    }
    shared_->slotFreed.notify_all();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof(one));
    if (acceptThread.joinable()) {
        acceptThread.join();
    }
    ::close(wakeFd);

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

std::string AgentIPCServer::readLine(int fd, std::size_t maxBytes, Clock::time_point deadline) {
    std::string accumulated;
    char buffer[kReadChunk];
    for (;;) {
        if (!waitFor(fd, POLLIN, deadline)) {
            throw AgentIPCError::syscallFailed("read", EAGAIN);
        }
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n > 0) {
            const auto count = static_cast<std::size_t>(n);
            const auto* newline = static_cast<const char*>(std::memchr(buffer, '\n', count));
            const std::size_t take =
                newline != nullptr ? static_cast<std::size_t>(newline - buffer) : count;
            if (accumulated.size() + take > maxBytes) {
                throw AgentIPCError::requestTooLarge(static_cast<std::int64_t>(maxBytes));
            }
            accumulated.append(buffer, take);
            if (newline != nullptr) {
                return accumulated;
            }
        } else if (n == 0) {
            if (accumulated.empty()) {
                throw AgentIPCError::syscallFailed("read_empty", kReadEmptyErrno);
            }
            return accumulated;
        } else if (errno != EINTR) {
            throw AgentIPCError::syscallFailed("read", errno);
        }
    }
}

void AgentIPCServer::writeResponse(const AgentResponse& response, int fd,
                                   Clock::time_point deadline) {
    std::string bytes;
    try {
        bytes = encodeAgentResponse(response);
    } catch (const AgentWireError&) {
        return;
    }
    bytes.push_back('\n');
    std::size_t written = 0;
    while (written < bytes.size()) {
        if (!waitFor(fd, POLLOUT, deadline)) {
            return;
        }
        const ssize_t n = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

}  // namespace klipta
