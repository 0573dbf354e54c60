// The application as klipta-app builds it, steered in-process through the
// steps a person takes, with the GUI-thread stall probe running (set
// KLIPTA_STALL_LOG). For gui-stalls.sh, which reads the probe's log.
//
//   klipta_gui_stall_host
//
// Prints "ready" once launching has finished, then one line per step,
//
//   step <name> <first wall clock ms> <last wall clock ms>
//
// where the window runs from the step's start to the start of the next
// step (the step's own work and whatever it left for the event loop), and
// "done" at the end.
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QTimer>
#include <QWidget>

#include "core/ImageLimits.h"
#include "settings/SettingsServices.h"
#include "shell/AppCoordinator.h"
#include "shell/Application.h"
#include "shell/CaptureOperation.h"
#include "shell/GuiStallProbe.h"
#include "ui/QtTranslations.h"

namespace {

using klipta::AppCoordinator;
using klipta::SettingsSection;

// How long each step has before the next one starts: long enough for the
// once-a-second permission refresh of an open permissions view to run, and
// for a 250 ms bus time-out to pass.
constexpr int kStepMs = 2500;

struct Step {
    const char* name;
    std::function<void(AppCoordinator&)> run;
};

// The button of the settings window whose accessible name or text is `name`.
QAbstractButton* settingsButton(AppCoordinator& coordinator, const QString& name) {
    QWidget* window = coordinator.settingsWindow();
    if (window == nullptr) {
        return nullptr;
    }
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if ((button->accessibleName() == name || button->text() == name) && button->isVisible()) {
            return button;
        }
    }
    return nullptr;
}

void click(AppCoordinator& coordinator, const QString& name) {
    if (QAbstractButton* button = settingsButton(coordinator, name)) {
        button->click();
    } else {
        std::fprintf(stderr, "no visible button \"%s\"\n", qPrintable(name));
    }
}

void showPage(AppCoordinator& coordinator, SettingsSection section) {
    coordinator.settingsNavigation().setSelection(section);
}

std::vector<Step> steps() {
    return {
        {"capture-start",
         [](AppCoordinator& c) {
             c.startCaptureOperation(klipta::CaptureOperationKind::region(true), false);
         }},
        {"capture-cancel", [](AppCoordinator& c) { c.cancelActiveCaptureOperation(); }},
        {"settings-open", [](AppCoordinator& c) { c.showSettings(SettingsSection::general); }},
        {"page-shortcuts", [](AppCoordinator& c) { showPage(c, SettingsSection::shortcuts); }},
        {"page-appearance", [](AppCoordinator& c) { showPage(c, SettingsSection::appearance); }},
        {"window-shadow",
         [](AppCoordinator& c) { click(c, QStringLiteral("无背景窗口包含阴影")); }},
        {"window-shadow-back",
         [](AppCoordinator& c) { click(c, QStringLiteral("无背景窗口包含阴影")); }},
        {"page-permissions", [](AppCoordinator& c) { showPage(c, SettingsSection::permissions); }},
        {"permissions-idle", [](AppCoordinator&) {}},
        {"page-labs", [](AppCoordinator& c) { showPage(c, SettingsSection::labs); }},
        {"page-general", [](AppCoordinator& c) { showPage(c, SettingsSection::general); }},
        {"reveal-folder",
         [](AppCoordinator& c) { click(c, QStringLiteral("在文件管理器中打开保存目录")); }},
        {"settings-change", [](AppCoordinator& c) { click(c, QStringLiteral("自动复制")); }},
        {"settings-change-back", [](AppCoordinator& c) { click(c, QStringLiteral("自动复制")); }},
        {"theme-dark", [](AppCoordinator& c) { click(c, QStringLiteral("深色")); }},
        {"theme-system", [](AppCoordinator& c) { click(c, QStringLiteral("跟随系统")); }},
        {"settings-close",
         [](AppCoordinator& c) {
             if (QWidget* window = c.settingsWindow()) {
                 window->close();
             }
         }},
        // Made once: the second opening shows what the first one paid for
        // building and first painting the window.
        {"settings-reopen", [](AppCoordinator& c) { c.showSettings(SettingsSection::general); }},
        {"settings-close-again",
         [](AppCoordinator& c) {
             if (QWidget* window = c.settingsWindow()) {
                 window->close();
             }
         }},
    };
}

qint64 now() {
    return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Klipta"));
    QApplication::setQuitOnLastWindowClosed(false);
    klipta::imagelimits::install();
    klipta::qttranslations::install();

    const std::unique_ptr<klipta::GuiStallProbe> probe = klipta::GuiStallProbe::fromEnvironment();
    if (!probe) {
        std::fprintf(stderr, "set KLIPTA_STALL_LOG to the probe's log file\n");
        return 2;
    }

    klipta::Application delegate;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                     &klipta::Application::shutDown);
    QTimer::singleShot(0, &delegate, &klipta::Application::start);

    const std::vector<Step> plan = steps();
    size_t next = 0;
    qint64 stepStart = 0;
    QTimer stepper;
    stepper.setInterval(kStepMs);
    QObject::connect(&stepper, &QTimer::timeout, [&] {
        AppCoordinator* coordinator = delegate.coordinator();
        const qint64 start = now();
        if (next > 0) {
            std::printf("step %s %lld %lld\n", plan[next - 1].name,
                        static_cast<long long>(stepStart), static_cast<long long>(start));
            std::fflush(stdout);
        }
        if (next == plan.size() || coordinator == nullptr) {
            std::printf("done\n");
            std::fflush(stdout);
            stepper.stop();
            QApplication::quit();
            return;
        }
        stepStart = start;
        plan[next++].run(*coordinator);
    });
    // The launch settles first (the first permission reading, the welcome
    // window of a first launch, the prewarm).
    QTimer::singleShot(0, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    QTimer::singleShot(kStepMs, &stepper, [&stepper] { stepper.start(); });

    const int status = QApplication::exec();
    delegate.shutDown();
    return status;
}
