/*
 * Carries signal numbers from a signal handler to the event loop through one process-wide pipe.
 * The constructor creates the pipe and its notifier before it installs the handlers, so no signal
 * meets a missing pipe; drain() then emits one Qt signal per byte read. The destructor restores
 * the default actions before it closes the pipe.
 */
#include "platform/UnixSignalWatcher.h"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace klipta {

namespace {

int g_pipe[2] = {-1, -1};

void handleSignal(int signalNumber) {
    // The write may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

UnixSignalWatcher::UnixSignalWatcher(std::initializer_list<int> signals, QObject* parent)
    : QObject(parent), signals_(signals) {
    // A second watcher finds the pipe taken and stays without a notifier, so its destructor leaves
    // the first one's pipe and handlers alone.
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &UnixSignalWatcher::drain);

    struct sigaction action = {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : signals_) {
        ::sigaction(signalNumber, &action, nullptr);
    }
}

UnixSignalWatcher::~UnixSignalWatcher() {
    if (notifier_ == nullptr) {
        return;
    }
    for (int signalNumber : signals_) {
        ::signal(signalNumber, SIG_DFL);
    }
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void UnixSignalWatcher::drain() {
    unsigned char byte = 0;
    // The pipe is non-blocking: once it is empty the read fails and the loop ends instead of
    // stalling the event loop.
    while (::read(g_pipe[0], &byte, 1) == 1) {
        Q_EMIT signalReceived(byte);
    }
}

}  // namespace klipta
