#include <cstdio>
#include <signal.h>

#include <QApplication>
#include <QTimer>

#include "core/BundleInfo.h"
#include "core/ImageLimits.h"
#include "platform/Concurrency.h"
#include "platform/ProcessWait.h"
#include "platform/UnixSignalWatcher.h"
#include "shell/AppCommandLine.h"
#include "shell/Application.h"
#include "shell/GuiStallProbe.h"
#include "shell/IdleMemoryRelease.h"
#include "shell/SingleInstance.h"
#include "ui/QtTranslations.h"

int main(int argc, char* argv[]) {
    // Answered before Qt starts: no display is needed for them.
    switch (klipta::appcommandline::parse(argc, argv)) {
        case klipta::appcommandline::Request::help:
            std::fputs(
                klipta::appcommandline::helpText(klipta::appcommandline::prefersChinese()).c_str(),
                stdout);
            return 0;
        case klipta::appcommandline::Request::version:
            std::printf("klipta-app %s\n", KLIPTA_VERSION);
            return 0;
        case klipta::appcommandline::Request::run:
            break;
    }

    // Before Qt starts its first thread.
    klipta::memoryrelease::configureAllocator();
    QApplication app(argc, argv);
    // The work pools: every thread of theirs is joined before the
    // application object goes.
    const klipta::WorkPools workPools;
    QApplication::setApplicationName(QStringLiteral("Klipta"));
    QApplication::setApplicationVersion(QStringLiteral(KLIPTA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral(KLIPTA_IDENTIFIER));
    // A tray application: closing the last window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    klipta::imagelimits::install();
    klipta::qttranslations::install();
    klipta::qttranslations::useChineseLocale();

    // A relaunch waits for the instance it replaces, so that the shortcuts,
    // the bus name and the agent socket are free when it takes them.
    if (const auto pid = klipta::processwait::pidToWaitFor(QApplication::arguments())) {
        klipta::processwait::waitForExit(*pid);
    }

    klipta::SingleInstance instance;
    if (instance.claim() == klipta::SingleInstance::Outcome::activatedRunning) {
        return 0;
    }

    // Taken over before the services are built; a signal is handled once
    // the event loop runs.
    klipta::UnixSignalWatcher signalWatcher({SIGTERM, SIGINT});

    // For benchmarks only: how late the GUI thread comes to a 4 ms timer.
    const std::unique_ptr<klipta::GuiStallProbe> stallProbe =
        klipta::GuiStallProbe::fromEnvironment();

    klipta::Application delegate;
    // A signal to end quits as the menu's quit does.
    QObject::connect(&signalWatcher, &klipta::UnixSignalWatcher::signalReceived, &delegate,
                     &klipta::Application::terminate);
    QObject::connect(&instance, &klipta::SingleInstance::reopenRequested, &delegate,
                     &klipta::Application::reopen);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                     &klipta::Application::shutDown);
    // Launching has finished once the event loop runs.
    QTimer::singleShot(0, &delegate, &klipta::Application::start);

    const int status = QApplication::exec();
    delegate.shutDown();
    return status;
}
