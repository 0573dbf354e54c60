// Owns D-Bus names on the session bus and then never answers: the process
// stops itself once the names are its own, so that every call to them waits
// for its caller's time-out, as with a wedged service. For the GUI-thread
// stall benchmark (gui-stalls.sh), which kills it when done.
//   klipta_wedged_service NAME...
#include <csignal>
#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || argc < 2) {
        std::fprintf(stderr, "usage: klipta_wedged_service NAME... (inside a D-Bus session)\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const auto reply = bus.interface()->registerService(
            QString::fromLocal8Bit(argv[i]), QDBusConnectionInterface::DontQueueService,
            QDBusConnectionInterface::DontAllowReplacement);
        if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
            std::fprintf(stderr, "klipta_wedged_service: %s is taken\n", argv[i]);
            return 1;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::raise(SIGSTOP);
    return 0;
}
