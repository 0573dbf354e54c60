// Shows the permission guide, the welcome window and the permissions page
// over a session whose grants are chosen on the command line, for looking at
// them (scripts/with-x11 and a screenshot, at QT_SCALE_FACTOR 1 and 2). Not a
// test: it runs until closed, or for the given number of milliseconds.
//
//   klipta_settings_showcase [light|dark] [guide|welcome|permissions]
//                            [screen] [requested] [milliseconds]

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>

#include "core/BackgroundImageStorage.h"
#include "core/CapturePreferences.h"
#include "core/SettingsStore.h"
#include "settings/PermissionGuideView.h"
#include "settings/PermissionsSettingsPage.h"
#include "settings/SettingsTestSupport.h"
#include "settings/WelcomeView.h"
#include "ui/ColorTokens.h"

using namespace klipta;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const bool dark = args.contains(QStringLiteral("dark"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    appearance::setTheme(dark ? AppTheme::dark : AppTheme::light);
    if (dark) {
        QPalette p;
        p.setColor(QPalette::Window, QColor(45, 45, 48));
        p.setColor(QPalette::WindowText, QColor(235, 235, 240));
        p.setColor(QPalette::Base, QColor(30, 30, 32));
        p.setColor(QPalette::Text, QColor(235, 235, 240));
        p.setColor(QPalette::Button, QColor(58, 58, 62));
        p.setColor(QPalette::ButtonText, QColor(235, 235, 240));
        QApplication::setPalette(p);
    } else {
        QApplication::setPalette(QApplication::style()->standardPalette());
    }

    test::FakePermissions permissions(args.contains(QStringLiteral("screen")), false);
    if (args.contains(QStringLiteral("requested"))) {
        permissions->setHasRequestedScreenRecording(true);
        permissions->setHasRequestedAccessibility(true);
    }
    QTemporaryDir dir;
    MemorySettingsStore defaults;
    CapturePreferences preferences(
        defaults, std::make_shared<BackgroundImageStorage>(dir.path() + "/Backgrounds"));

    QWidget* window = nullptr;
    if (args.contains(QStringLiteral("welcome"))) {
        window = new WelcomeView(*permissions, preferences);
    } else if (args.contains(QStringLiteral("permissions"))) {
        window = new PermissionsSettingsPage(*permissions, true, DisplayServer::Wayland);
        window->resize(560, 520);
    } else {
        window = new PermissionGuideView(*permissions,
                                         PermissionGuideReason::accessibilityForBackground, true);
    }
    window->move(20, 20);
    window->show();
    bool ok = false;
    const int ms = args.isEmpty() ? 0 : args.last().toInt(&ok);
    if (ok && ms > 0) {
        QTimer::singleShot(ms, &app, &QApplication::quit);
    }
    const int result = app.exec();
    delete window;
    return result;
}
