/*
 * Runs a separate executable as a probe, sends it two byte strings over its standard input and
 * turns its exit and its first output line into an outcome. One loop interleaves sending and
 * receiving under a single deadline, so neither side can stall the other with a full socket
 * buffer. After the loop the child is reaped, and how it ended is judged before what it printed:
 * time-out first, then signal, then exit status, then the text.
 */
#include "model/ModelProbe.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Concurrency.h"

extern char** environ;

namespace klipta::model {

namespace {

using Clock = BootClock;

std::string systemText(int code) {
    return std::strerror(code);
}

// Eight bytes, least significant first, whatever the host's byte order: 258 (0x102) becomes 2, 1,
// then six zeros.
std::string lengthPrefix(std::uint64_t length) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) {
        bytes[std::size_t(i)] = char((length >> (8 * i)) & 0xff);
    }
    return bytes;
}

// Owns one file descriptor and closes it on destruction, so each early return in runProbe releases
// both socket ends; -1 means it holds none.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_;
};

// What the probe printed, turned into an outcome.
ProbeOutcome fromOutput(const std::string& output) {
    // Without a newline, find gives npos and the whole output is the line.
    const std::string line = output.substr(0, output.find('\n'));
    if (line == "ok") {
        return {ProbeOutcome::Kind::loaded, {}};
    }
    // The prefix is six characters with its tab: "error\tbad shape" gives the reason "bad shape".
    if (line.rfind("error\t", 0) == 0) {
        return {ProbeOutcome::Kind::refused, line.substr(6)};
    }
    return {ProbeOutcome::Kind::crashed, "no verdict"};
}

}  // namespace

// Blocks until the probe has ended and been reaped. The outcome is notRun only when no child was
// started.
ProbeOutcome runProbe(const std::string& executable, std::string_view description,
                      std::string_view network, std::chrono::milliseconds timeout) {
    // One socket pair is the probe's standard input and output: unlike a
    // pipe, a socket can be written without SIGPIPE when the probe is gone.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return {ProbeOutcome::Kind::notRun, systemText(errno)};
    }
    Descriptor ours(pair[0]);
    Descriptor theirs(pair[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDOUT_FILENO);
    // Nothing else of this process is the probe's business.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Default signal dispositions and an empty mask, whatever this thread has.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error number instead of setting errno.
    if (spawned != 0) {
        return {ProbeOutcome::Kind::notRun, systemText(spawned)};
    }
    // The child has its own copies by now. While this one stayed open, recv would never report the
    // end of the stream.
    theirs.reset();
    ::fcntl(ours.get(), F_SETFL, ::fcntl(ours.get(), F_GETFL) | O_NONBLOCK);

    const std::string head = std::string(kProbeGreeting) + lengthPrefix(description.size());
    const std::string middle = lengthPrefix(network.size());
    // Only views: head and middle are named variables because they must outlive the loop.
    const std::string_view pieces[] = {head, description, middle, network};
    std::size_t piece = 0;
    std::size_t offset = 0;
    bool writing = true;
    std::string output;
    bool timedOut = false;
    const auto deadline = Clock::now() + timeout;

    for (;;) {
        // A loop, not a single step, so that empty pieces are skipped too; an empty network would
        // otherwise leave a zero-byte send that never advances.
        while (writing && piece < std::size(pieces) && offset == pieces[piece].size()) {
            ++piece;
            offset = 0;
        }
        if (writing && piece == std::size(pieces)) {
            ::shutdown(ours.get(), SHUT_WR);
            writing = false;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        // POLLOUT is asked for only while writing; an idle socket is nearly always writable and
        // poll would return at once.
        pollfd watched{ours.get(), short(POLLIN | (writing ? POLLOUT : 0)), 0};
        // With 2500 ms left, a silent probe is waited for in slices of 1000, 1000 and about 500
        // ms.
        const int ready = ::poll(&watched, 1, int(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready <= 0) {
            continue;
        }
        if (writing && (watched.revents & (POLLOUT | POLLERR | POLLHUP))) {
            const std::string_view rest = pieces[piece].substr(offset);
            const ssize_t sent = ::send(ours.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                offset += std::size_t(sent);
            } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                // The probe stopped reading: its verdict or its end follows.
                writing = false;
            }
        }
        // A hang-up is read as well, since the verdict may still be buffered; only recv returning
        // 0 ends the stream.
        if (watched.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t got = ::recv(ours.get(), buffer, sizeof buffer, 0);
            if (got > 0) {
                // A verdict is one short line; more is not listened to.
                if (output.size() < 64 * 1024) {
                    // Beyond the limit, data is still received but dropped, so the probe doesn't
                    // block on a full socket.
                    output.append(buffer, std::size_t(got));
                }
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                break;
            }
        }
    }

    if (timedOut) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Checked before the signal, or our own SIGKILL would be reported as a crash.
    if (timedOut) {
        return {ProbeOutcome::Kind::timedOut, {}};
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = sigabbrev_np(signal);
        return {ProbeOutcome::Kind::crashed,
                name ? std::string("SIG") + name : "signal " + std::to_string(signal)};
    }
    // A printed "ok" doesn't count when the exit status is not zero.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {ProbeOutcome::Kind::crashed,
                "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1)};
    }
    return fromOutput(output);
}

}  // namespace klipta::model
