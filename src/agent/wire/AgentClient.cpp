#include "agent/wire/AgentClient.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "agent/wire/AgentSocketConfig.h"

namespace klipta::AgentClient {

namespace {

using Clock = std::chrono::steady_clock;

// Responses are small (the longest is a window list); anything this large is
// not our server.
constexpr std::size_t kMaxResponseBytes = 64 * 1024 * 1024;

// How long a server of another user is given to say why it refuses us.
constexpr std::chrono::milliseconds kRefusalWait{2000};

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string systemText(int error) {
    return std::string(std::strerror(error)) + " (" + std::to_string(error) + ")";
}

int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

[[noreturn]] void timedOut() {
    throw AgentClientError("timeout", "No answer from Klipta in time.", "等待 Klipta 响应超时。");
}

[[noreturn]] void ioFailed(const char* english, const char* chinese, int error) {
    throw AgentClientError("io_failed", english + systemText(error), chinese + systemText(error));
}

[[noreturn]] void otherUser(const std::string& socketPath, uid_t owner) {
    const std::string uid = std::to_string(owner);
    throw AgentClientError("unauthorized",
                           "Peer UID mismatch. The socket " + socketPath + " belongs to user " +
                               uid + "; run klipta as the user who runs Klipta.",
                           "Peer UID mismatch. socket " + socketPath + " 属于用户 " + uid +
                               "，请以运行 Klipta 的用户身份运行 klipta。");
}

// The socket, or a folder on the way to it, is closed to this user: a
// Klipta of someone else (its socket is private, and so is the runtime
// folder it lives in), not a missing one that starting Klipta would bring.
[[noreturn]] void notPermitted(const std::string& socketPath, int error) {
    throw AgentClientError(
        "unauthorized",
        "Not permitted to open the socket " + socketPath + ": " + systemText(error) +
            ". It belongs to another user, or its folder is closed to this one; run klipta as "
            "the user who runs Klipta.",
        "无权打开 socket " + socketPath + "：" + systemText(error) +
            "。它属于其他用户，或其所在文件夹不允许当前用户访问；请以运行 Klipta 的用户身份运行 "
            "klipta。");
}

// What a file that is not a socket is, in both languages.
std::pair<const char*, const char*> kindOfFile(mode_t mode) {
    if (S_ISREG(mode)) {
        return {"a regular file", "普通文件"};
    }
    if (S_ISDIR(mode)) {
        return {"a folder", "文件夹"};
    }
    if (S_ISFIFO(mode)) {
        return {"a named pipe", "命名管道"};
    }
    return {"a device file", "设备文件"};
}

// Whether `name` is one the socket path rule gives: "klipta-agent.sock" in
// a runtime folder, or "klipta-agent-<uid>.sock".
bool isKliptaSocketName(std::string_view name, uid_t uid) {
    return name == "klipta-agent.sock" || name == "klipta-agent-" + std::to_string(uid) + ".sock";
}

// Sockets of this user on which something listens under a name Klipta's
// path rule gives, other than `tried`: where a Klipta started with another
// environment (XDG_RUNTIME_DIR, KLIPTA_SOCKET) is listening.
std::vector<std::string> otherListeningSockets(const std::string& tried) {
    std::vector<std::string> found;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the heading
    constexpr unsigned long kAcceptingConnections = 0x10000;
    while (std::getline(table, line) && found.size() < 4) {
        // Num RefCount Protocol Flags Type St Inode Path
        std::istringstream fields(line);
        std::string num, refCount, protocol, flags, type, state, inode;
        if (!(fields >> num >> refCount >> protocol >> flags >> type >> state >> inode)) {
            continue;
        }
        std::string path;
        std::getline(fields >> std::ws, path);
        const auto slash = path.rfind('/');
        if (path.empty() || path.front() != '/' || path == tried ||
            (std::strtoul(flags.c_str(), nullptr, 16) & kAcceptingConnections) == 0 ||
            !isKliptaSocketName(std::string_view(path).substr(slash + 1), ::getuid())) {
            continue;
        }
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
            info.st_uid == ::getuid() &&
            std::find(found.begin(), found.end(), path) == found.end()) {
            found.push_back(path);
        }
    }
    return found;
}

// Nothing accepts at the socket path: say what stands there, and where a
// Klipta of this user listens instead, if one does.
[[noreturn]] void notListening(const std::string& socketPath, int error) {
    const std::string switchEnglish =
        " and check that \"启用本地服务\" on the \"实验室\" page of its settings is on.";
    const std::string switchChinese = "，并确认已在设置的「实验室」页面打开「启用本地服务」。";
    struct stat info {};
    if (::stat(socketPath.c_str(), &info) == 0 && !S_ISSOCK(info.st_mode)) {
        const auto [english, chinese] = kindOfFile(info.st_mode);
        throw AgentClientError(
            "not_running",
            "Cannot connect to Klipta: " + socketPath + " is " + english +
                ", not a socket. Klipta cannot listen while it stands there. Check what it is, "
                "move it away, then restart Klipta (or switch \"启用本地服务\" on the \"实验室\" "
                "page of its settings off and on).",
            "无法连接到 Klipta：" + socketPath + " 是" + chinese +
                "，不是 socket。它占着这个路径时 Klipta "
                "无法监听。请确认它是什么并移走，然后重新启动 "
                "Klipta（或在设置的「实验室」页面关闭再打开「启用本地服务」）。");
    }
    std::string english = "Cannot connect to Klipta at " + socketPath + ": " + systemText(error) +
                          ". Start Klipta," + switchEnglish;
    std::string chinese = "无法连接到 Klipta（" + socketPath + "）：" + systemText(error) +
                          "。请确认 Klipta 正在运行" + switchChinese;
    if (const auto others = otherListeningSockets(socketPath); others.size() == 1) {
        english += " A Klipta of this user listens at " + others.front() +
                   " (started with another XDG_RUNTIME_DIR or KLIPTA_SOCKET): run klipta with "
                   "KLIPTA_SOCKET=" +
                   others.front() + ".";
        chinese +=
            "当前用户的 Klipta 正在 " + others.front() +
            " 监听（它启动时的 XDG_RUNTIME_DIR 或 KLIPTA_SOCKET 不同）：请以 KLIPTA_SOCKET=" +
            others.front() + " 运行 klipta。";
    } else if (!others.empty()) {
        std::string list;
        for (const std::string& other : others) {
            list += (list.empty() ? "" : ", ") + other;
        }
        english += " Sockets of this user listen at " + list +
                   " (Klipta started with another XDG_RUNTIME_DIR or KLIPTA_SOCKET): run klipta "
                   "with KLIPTA_SOCKET set to the one of the Klipta you mean.";
        chinese += "当前用户有 socket 正在 " + list +
                   " 监听（Klipta 启动时的 XDG_RUNTIME_DIR 或 KLIPTA_SOCKET 不同）：请将 "
                   "KLIPTA_SOCKET 设为你要使用的 Klipta 的 socket 后运行 klipta。";
    }
    throw AgentClientError("not_running", english, chinese);
}

// Waits until `fd` is ready for `events` or the deadline passes.
void waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const int left = remainingMs(deadline);
        if (left == 0) {
            timedOut();
        }
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, left);
        if (ready > 0) {
            return;
        }
        if (ready == 0) {
            timedOut();
        }
        if (errno != EINTR) {
            ioFailed("Waiting for Klipta failed: ", "等待 Klipta 响应失败：", errno);
        }
    }
}

void connectTo(int fd, const std::string& socketPath, Clock::time_point deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    // A blocking connect waits while the server's backlog is full (a busy
    // server, not a missing one), bounded by the send time-out.
    const int left = remainingMs(deadline);
    if (left == 0) {
        timedOut();  // a zero time-out would mean none at all
    }
    timeval timeout{left / 1000, static_cast<suseconds_t>((left % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            break;
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error == EAGAIN || error == EINPROGRESS) {
            timedOut();
        }
        // The file's mode (or its folder's) keeps other users out: that is
        // a socket of another user, not a missing application.
        if (error == EACCES || error == EPERM) {
            struct stat info {};
            if (::lstat(socketPath.c_str(), &info) == 0 && info.st_uid != ::getuid()) {
                otherUser(socketPath, info.st_uid);
            }
            notPermitted(socketPath, error);
        }
        notListening(socketPath, error);
    }
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) {
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}

// The user the listening process runs as; nothing when it cannot be read.
std::optional<uid_t> peerUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return std::nullopt;
    }
    return credentials.uid;
}

// Reads one line (without its newline) from the non-blocking socket; end of
// input after some bytes ends the line too.
std::string readLine(int fd, Clock::time_point deadline) {
    std::string in;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n > 0) {
            const auto* newline = static_cast<const char*>(std::memchr(buffer, '\n', n));
            in.append(buffer, newline != nullptr ? newline - buffer : n);
            if (newline != nullptr) {
                return in;
            }
            if (in.size() > kMaxResponseBytes) {
                throw AgentClientError("invalid_response", "Klipta's answer is too large.",
                                       "Klipta 的响应过大。");
            }
        } else if (n == 0) {
            if (in.empty()) {
                throw AgentClientError("invalid_response",
                                       "Klipta closed the connection without an answer.",
                                       "Klipta 未返回响应就关闭了连接。");
            }
            return in;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            waitFor(fd, POLLIN, deadline);
        } else {
            ioFailed("Reading Klipta's answer failed: ", "读取 Klipta 响应失败：", errno);
        }
    }
}

}  // namespace

std::string exchangeLine(const std::string& socketPath, std::string_view requestJson,
                         std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    if (socketPath.size() > AgentSocketConfig::kMaxPathBytes) {
        const std::string limit = std::to_string(AgentSocketConfig::kMaxPathBytes);
        throw AgentClientError("socket_path_too_long",
                               "The socket path is longer than " + limit + " bytes: " + socketPath,
                               "socket 路径超过 " + limit + " 字节：" + socketPath);
    }
    const Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        ioFailed("Cannot create a socket: ", "无法创建 socket：", errno);
    }
    connectTo(socket.get(), socketPath, deadline);
    const std::optional<uid_t> peer = peerUser(socket.get());
    if (peer != ::getuid()) {
        // Nothing goes to a process of another user. Ours refuses such a
        // client at once, unasked: pass its own answer on when it comes.
        std::string refusal;
        try {
            refusal = readLine(socket.get(), std::min(deadline, Clock::now() + kRefusalWait));
        } catch (const AgentClientError&) {
        }
        try {
            const AgentResponse response = decodeAgentResponse(refusal);
            if (!response.ok && response.error && response.error->code == "unauthorized") {
                return refusal;
            }
        } catch (const AgentWireError&) {
        }
        otherUser(socketPath, peer.value_or(static_cast<uid_t>(-1)));
    }

    std::string out(requestJson);
    out.push_back('\n');
    std::size_t sent = 0;
    while (sent < out.size()) {
        const ssize_t n = ::send(socket.get(), out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitFor(socket.get(), POLLOUT, deadline);
        } else {
            // The server may already have answered (a refusal, the size
            // limit) and closed its side: read what it said.
            break;
        }
    }

    return readLine(socket.get(), deadline);
}

AgentResponse send(const std::string& socketPath, const AgentRequest& request,
                   std::chrono::milliseconds timeout) {
    const std::string line = exchangeLine(socketPath, encodeAgentRequest(request), timeout);
    try {
        return decodeAgentResponse(line);
    } catch (const AgentWireError& error) {
        throw AgentClientError("invalid_response",
                               std::string("Klipta's answer cannot be read: ") + error.what(),
                               std::string("无法解析 Klipta 的响应：") + error.what());
    }
}

}  // namespace klipta::AgentClient
