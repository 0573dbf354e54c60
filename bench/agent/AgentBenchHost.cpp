// Hosts the agent service on the real X11 screen layer, exactly as the
// application does, so the capture benchmark can time `klipta capture`
// without the rest of the application. Runs until terminated.
//   KLIPTA_SOCKET=/path klipta_agent_bench_host SAVE_FOLDER
// With --show IMAGE it instead covers the screen with that image, as a
// separate process, so the captures have a picture worth compressing.
#include <csignal>
#include <cstdio>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include "agent/AgentHosting.h"
#include "platform/X11ScreenService.h"

using namespace klipta;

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
    inputs.readPermissions = [] { return AgentPermissionState{true, true}; };
    inputs.saveDirectory = [saveFolder] { return saveFolder; };
    auto running = agenthosting::startAgentServer(inputs, AgentSocketConfig::processEnvironment());
    if (!running) {
        return 1;
    }
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
