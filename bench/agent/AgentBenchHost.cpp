// Hosts the agent service on the real X11 screen layer, exactly as the
// application does (its grant probes included), so the capture benchmark can
// time `klipta capture` without the rest of the application. Runs until
// terminated.
//   KLIPTA_SOCKET=/path klipta_agent_bench_host SAVE_FOLDER
// While it runs, a timer on the GUI thread measures its own lateness: on
// SIGUSR1 the host prints "stall max_ms=M over16=N busy_ms=B ticks=T", the
// largest lateness since the last print, how many ticks came more than 16 ms
// late, and the most CPU time the GUI thread spent between two ticks (work
// done there; lateness also counts waiting for a core on a loaded machine),
// and starts over. The service's answers are sent from that thread, so
// whatever an agent request does there shows.
// With --show IMAGE it instead covers the screen with that image, as a
// separate process, so the captures have a picture worth compressing.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include "SessionForAgents.h"
#include "agent/AgentHosting.h"
#include "platform/X11ScreenService.h"

using namespace klipta;

namespace {

volatile std::sig_atomic_t reportAsked = 0;

// Measures how late a 1 ms timer on the GUI thread fires.
class StallProbe : public QObject {
public:
    StallProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        clock_.start();
        timer_.start();
    }

private:
    static double threadCpuMs() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
    }

    void tick() {
        const qint64 now = clock_.nsecsElapsed();
        const double late = (now - last_) / 1e6 - 1.0;
        last_ = now;
        const double cpu = threadCpuMs();
        maxBusy_ = std::max(maxBusy_, cpu - lastCpu_);
        lastCpu_ = cpu;
        maxLate_ = std::max(maxLate_, late);
        over16_ += late > 16.0 ? 1 : 0;
        ++ticks_;
        if (reportAsked) {
            reportAsked = 0;
            std::printf("stall max_ms=%.1f over16=%d busy_ms=%.1f ticks=%d\n", maxLate_, over16_,
                        maxBusy_, ticks_);
            std::fflush(stdout);
            maxLate_ = 0;
            maxBusy_ = 0;
            over16_ = 0;
            ticks_ = 0;
        }
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    double maxLate_ = 0;
    double lastCpu_ = threadCpuMs();
    double maxBusy_ = 0;
    int over16_ = 0;
    int ticks_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--show") {
        QLabel picture;
        picture.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint);
        picture.setPixmap(QPixmap(QString::fromLocal8Bit(argv[2])));
        picture.setGeometry(QGuiApplication::primaryScreen()->geometry());
        picture.show();
        std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
        QTimer::singleShot(300, [] {
            std::printf("ready\n");
            std::fflush(stdout);
        });
        return app.exec();
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: klipta_agent_bench_host SAVE_FOLDER\n");
        return 2;
    }
    const QString saveFolder = QString::fromLocal8Bit(argv[1]);
    std::shared_ptr<ScreenService> screen = X11ScreenService::open();
    if (!screen) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    AgentServiceInputs inputs;
    inputs.screen = screen;
    inputs.application = std::make_shared<bench::SessionForAgents>(saveFolder);
    auto running = agenthosting::startAgentServer(inputs, AgentSocketConfig::processEnvironment());
    if (!running) {
        return 1;
    }
    StallProbe probe;
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    std::signal(SIGUSR1, [](int) { reportAsked = 1; });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
