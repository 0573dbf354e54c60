#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

namespace klipta {

// A program and its arguments, started directly (never through a shell).
struct LaunchCommand {
    QString program;
    QStringList arguments;

    friend bool operator==(const LaunchCommand&, const LaunchCommand&) = default;
};

// What the application asks of the desktop: find and start programs, show a
// file in the file manager. The real one starts processes and talks D-Bus;
// tests record the calls.
class DesktopLauncher {
public:
    virtual ~DesktopLauncher() = default;

    // The absolute path of a program on PATH, or empty.
    virtual QString findExecutable(const QString& name) const = 0;
    // XDG_CURRENT_DESKTOP's names ("GNOME", "KDE", ...), most specific first.
    virtual QStringList currentDesktops() const = 0;
    // Starts the program detached from this process; false when it could not
    // be started.
    virtual bool startDetached(const LaunchCommand& command) = 0;
    // Shows `path` selected in the file manager (org.freedesktop.FileManager1),
    // or, where no file manager answers, opens it when it is a folder and
    // else the folder that holds it. Never waits for the file manager.
    virtual void revealInFileManager(const QString& path) = 0;
};

class SystemDesktopLauncher final : public DesktopLauncher {
public:
    QString findExecutable(const QString& name) const override;
    QStringList currentDesktops() const override;
    bool startDetached(const LaunchCommand& command) override;
    void revealInFileManager(const QString& path) override;
};

namespace privacysettings {

// The anchors of the two grants' settings.
inline const QString kScreenCaptureAnchor = QStringLiteral("screen-capture");
inline const QString kAccessibilityAnchor = QStringLiteral("accessibility");

// The settings program that shows what an anchor is about on this desktop,
// from a fixed list: the desktop's accessibility panel for
// "accessibility". Anything else (including screen capture, which on
// X11 no settings panel grants) gives nothing. Only programs found on PATH
// are offered.
std::optional<LaunchCommand> command(const QString& anchor, const QStringList& desktops,
                                     const std::function<QString(const QString&)>& find);

}  // namespace privacysettings

}  // namespace klipta
