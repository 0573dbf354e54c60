#pragma once

#include <optional>

#include <QList>
#include <QObject>
#include <QWidget>

namespace klipta {

// What the window lifecycle needs to know and do about focus on the desktop:
// which application is in front, whether this one is active, and asking the
// window manager to hand the focus to a window. The product uses the X11
// implementation (`X11DesktopFocus`); tests drive a fake.
class DesktopFocus : public QObject {
    Q_OBJECT

public:
    // An application, known by its window that was active.
    struct Application {
        quint32 window = 0;
        qint64 pid = -1;
        friend bool operator==(const Application&, const Application&) = default;
    };

    using QObject::QObject;

    // True while one of this process's windows has the focus.
    virtual bool isApplicationActive() const = 0;
    // The application whose window is active now, if the window manager says.
    virtual std::optional<Application> frontmostApplication() const = 0;
    // Whether the application's window still exists.
    virtual bool isRunning(const Application& application) const = 0;
    // Gives the focus to that application's window.
    virtual void activate(const Application& application) = 0;
    // Asks the window manager to activate one of our own windows (the request
    // a pager makes, which focus-stealing prevention lets through).
    virtual void requestActivation(QWidget* window) = 0;
    // Shows the window above the others and gives it the keyboard focus when
    // the application may take it.
    virtual void raiseAndActivate(QWidget* window) = 0;
    virtual bool isActiveWindow(const QWidget* window) const = 0;
    // `windows` front to back as the desktop stacks them, those it does not
    // show left out; nothing where the stacking cannot be read.
    virtual QList<QWidget*> frontToBack(const QList<QWidget*>& windows) const {
        Q_UNUSED(windows);
        return {};
    }
    // Asks the window manager to leave a shown window out of taskbars and
    // pagers; nothing where there is no such request.
    virtual void keepOutOfTaskbar(QWidget* window) { Q_UNUSED(window); }

    static qint64 ownPid();

Q_SIGNALS:
    void applicationBecameActive();
    void applicationResignedActive();
    // Another application's window became active.
    void otherApplicationActivated(qint64 pid);
};

}  // namespace klipta
