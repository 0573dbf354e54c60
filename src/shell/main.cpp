#include <signal.h>

#include <QApplication>

#include "core/BundleInfo.h"
#include "platform/UnixSignalWatcher.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Klipta"));
    QApplication::setApplicationVersion(QStringLiteral(KLIPTA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral(KLIPTA_IDENTIFIER));
    // A tray application: closing the last window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    klipta::UnixSignalWatcher signalWatcher({SIGTERM, SIGINT});
    QObject::connect(&signalWatcher, &klipta::UnixSignalWatcher::signalReceived, &app,
                     [] { QCoreApplication::quit(); });

    return QApplication::exec();
}
