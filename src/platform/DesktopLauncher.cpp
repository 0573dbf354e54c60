#include "platform/DesktopLauncher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace klipta {

QString SystemDesktopLauncher::findExecutable(const QString& name) const {
    return QStandardPaths::findExecutable(name);
}

QStringList SystemDesktopLauncher::currentDesktops() const {
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
}

bool SystemDesktopLauncher::startDetached(const LaunchCommand& command) {
    return QProcess::startDetached(command.program, command.arguments);
}

void SystemDesktopLauncher::revealInFileManager(const QString& path) {
    // A folder opens as itself, a file in the folder that holds it.
    auto openFolder = [path] {
        const QFileInfo info(path);
        QDesktopServices::openUrl(
            QUrl::fromLocalFile(info.isDir() ? info.absoluteFilePath() : info.absolutePath()));
    };

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString()}
         << QString();
    // The user asked for it: a file manager may be started to answer. The
    // answer comes back on the event loop, so a slow start blocks nothing.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [openFolder](QDBusPendingCallWatcher* w) {
                         if (w->isError()) {
                             openFolder();
                         }
                         w->deleteLater();
                     });
}

namespace privacysettings {

namespace {

struct Panel {
    const char* desktop;  // as in XDG_CURRENT_DESKTOP, compared without case
    const char* program;
    const char* argument;
};

// The accessibility panels of the common desktops. Fixed on purpose: the
// anchor comes from callers and must never choose what runs.
constexpr Panel kAccessibilityPanels[] = {
    {"GNOME", "gnome-control-center", "universal-access"},
    {"Unity", "gnome-control-center", "universal-access"},
    {"KDE", "systemsettings", "kcm_access"},
    {"KDE", "systemsettings5", "kcm_access"},
    {"XFCE", "xfce4-accessibility-settings", nullptr},
    {"MATE", "mate-at-properties", nullptr},
    {"X-Cinnamon", "cinnamon-settings", "accessibility"},
};

}  // namespace

std::optional<LaunchCommand> command(const QString& anchor, const QStringList& desktops,
                                     const std::function<QString(const QString&)>& find) {
    if (anchor != kAccessibilityAnchor) {
        return std::nullopt;
    }
    for (const QString& desktop : desktops) {
        for (const Panel& panel : kAccessibilityPanels) {
            if (desktop.compare(QLatin1String(panel.desktop), Qt::CaseInsensitive) != 0) {
                continue;
            }
            const QString program = find(QString::fromLatin1(panel.program));
            if (program.isEmpty()) {
                continue;
            }
            LaunchCommand result{program, {}};
            if (panel.argument != nullptr) {
                result.arguments.append(QString::fromLatin1(panel.argument));
            }
            return result;
        }
    }
    return std::nullopt;
}

}  // namespace privacysettings

}  // namespace klipta
