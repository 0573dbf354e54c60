#include "smartselection/model/ModelProbe.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Concurrency.h"

extern char** environ;

namespace klipta::smartselection::model {

namespace {

using Clock = BootClock;

std::string systemText(int code) {
    return std::strerror(code);
}

std::string lengthPrefix(std::uint64_t length) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) {
        bytes[std::size_t(i)] = char((length >> (8 * i)) & 0xff);
    }
    return bytes;
}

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
    const std::string line = output.substr(0, output.find('\n'));
    if (line == "ok") {
        return {ProbeOutcome::Kind::loaded, {}};
    }
    if (line.rfind("error\t", 0) == 0) {
        return {ProbeOutcome::Kind::refused, line.substr(6)};
    }
    return {ProbeOutcome::Kind::crashed, "no verdict"};
}

// Wakes a waiting poll() from another thread: readable once notified.
class Wakeup {
public:
    Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    bool isValid() const { return fd_.get() >= 0; }
    int fd() const { return fd_.get(); }
    void notify() const {
        const std::uint64_t one = 1;
        (void)!::write(fd_.get(), &one, sizeof one);
    }

private:
    Descriptor fd_;
};

// The probe process, waited for with a deadline: its end is watched through
// a process descriptor where the kernel has them, else looked at every few
// milliseconds.
class Child {
public:
    // Through syscall(): not every C library wraps pidfd_open().
    explicit Child(pid_t pid) : pid_(pid), exited_(int(::syscall(SYS_pidfd_open, pid, 0))) {}
    // Reaps the child when it has ended, so that it never stays a zombie
    // for long; one that could not be ended is left to the system.
    ~Child() {
        if (!reaped_) {
            int status = 0;
            (void)::waitpid(pid_, &status, WNOHANG);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    enum class Wait { ended, deadline, woken };

    // Waits for the child to end until `deadline`, or until `wakeup` (when
    // given) becomes readable. Once it has ended, status() gives how.
    Wait waitUntil(Clock::time_point deadline, const Wakeup* wakeup = nullptr) {
        for (;;) {
            if (reap()) {
                return Wait::ended;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return Wait::deadline;
            }
            pollfd watched[2] = {{exited_.get(), POLLIN, 0}, {-1, POLLIN, 0}};
            if (wakeup != nullptr) {
                watched[1].fd = wakeup->fd();
            }
            // Without a process descriptor the child is looked at again soon.
            const long long step = exited_.get() >= 0 ? left.count() : 10;
            const int ready = ::poll(watched, 2, int(std::min<long long>(left.count(), step)));
            if (ready > 0 && (watched[1].revents & POLLIN)) {
                return reap() ? Wait::ended : Wait::woken;
            }
        }
    }

    // Ends the child: a request first, the kill once `grace` has passed. True
    // once it has ended within `kProbeKillGrace` after that.
    bool end(int firstSignal, std::chrono::milliseconds grace) {
        if (reaped_) {
            return true;
        }
        ::kill(pid_, firstSignal);
        if (firstSignal != SIGKILL && waitUntil(Clock::now() + grace) == Wait::ended) {
            return true;
        }
        ::kill(pid_, SIGKILL);
        return waitUntil(Clock::now() + kProbeKillGrace) == Wait::ended;
    }

    int status() const { return status_; }

private:
    bool reap() {
        if (reaped_) {
            return true;
        }
        pid_t done = 0;
        do {
            done = ::waitpid(pid_, &status_, WNOHANG);
        } while (done < 0 && errno == EINTR);
        // An error means there is no such child to wait for any more.
        reaped_ = done == pid_ || done < 0;
        return reaped_;
    }

    pid_t pid_;
    Descriptor exited_;
    int status_ = 0;
    bool reaped_ = false;
};

}  // namespace

ProbeOutcome runProbe(const std::string& executable, std::string_view description,
                      std::string_view network, std::chrono::milliseconds timeout,
                      std::stop_token stop) {
    const Wakeup wakeup;
    if (!wakeup.isValid()) {
        return {ProbeOutcome::Kind::notRun, systemText(errno)};
    }
    const std::stop_callback wake(stop, [&wakeup] { wakeup.notify(); });
    if (stop.stop_requested()) {
        return {ProbeOutcome::Kind::stopped, {}};
    }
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
    if (spawned != 0) {
        return {ProbeOutcome::Kind::notRun, systemText(spawned)};
    }
    theirs.reset();
    Child child(pid);
    ::fcntl(ours.get(), F_SETFL, ::fcntl(ours.get(), F_GETFL) | O_NONBLOCK);

    const std::string head = std::string(kProbeGreeting) + lengthPrefix(description.size());
    const std::string middle = lengthPrefix(network.size());
    const std::string_view pieces[] = {head, description, middle, network};
    std::size_t piece = 0;
    std::size_t offset = 0;
    bool writing = true;
    std::string output;
    bool timedOut = false;
    const auto deadline = Clock::now() + timeout;

    for (;;) {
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
        pollfd polled[2] = {{ours.get(), short(POLLIN | (writing ? POLLOUT : 0)), 0},
                            {wakeup.fd(), POLLIN, 0}};
        const int ready = ::poll(polled, 2, int(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready <= 0) {
            continue;
        }
        if (polled[1].revents & POLLIN) {
            break;
        }
        const pollfd& watched = polled[0];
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
        if (watched.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t got = ::recv(ours.get(), buffer, sizeof buffer, 0);
            if (got > 0) {
                // A verdict is one short line; more is not listened to.
                if (output.size() < 64 * 1024) {
                    output.append(buffer, std::size_t(got));
                }
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                break;
            }
        }
    }

    // The output has ended; the probe may still be running (it closed its
    // end and went on), so its exit too is waited for only until the
    // deadline, and a stop still ends it.
    if (!timedOut && !stop.stop_requested()) {
        switch (child.waitUntil(deadline, &wakeup)) {
            case Child::Wait::ended:
                break;
            case Child::Wait::deadline:
                timedOut = true;
                break;
            case Child::Wait::woken:
                break;
        }
    }
    if (stop.stop_requested()) {
        child.end(SIGTERM, kProbeTerminateGrace);
        return {ProbeOutcome::Kind::stopped, {}};
    }
    if (timedOut) {
        child.end(SIGKILL, {});
        return {ProbeOutcome::Kind::timedOut, {}};
    }
    const int status = child.status();
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = sigabbrev_np(signal);
        return {ProbeOutcome::Kind::crashed,
                name ? std::string("SIG") + name : "signal " + std::to_string(signal)};
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {ProbeOutcome::Kind::crashed,
                "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1)};
    }
    return fromOutput(output);
}

}  // namespace klipta::smartselection::model
