#pragma once

#include <QList>
#include <QPointer>
#include <QSet>

#include "platform/DesktopFocus.h"

namespace klipta::test {

// A desktop whose focus the test decides. By default the window manager
// grants every activation request at once, as openbox does for a pager;
// `grantActivation = false` models one that ignores it.
class FakeDesktopFocus final : public DesktopFocus {
public:
    bool active = false;
    bool grantActivation = true;
    std::optional<Application> front;
    QSet<quint32> runningWindows;
    QList<Application> activated;
    QList<QWidget*> activationRequests;
    QPointer<QWidget> activeWindow;
    // The desktop's stacking, front to back; empty where it is unknown.
    QList<QWidget*> stacking;

    bool isApplicationActive() const override { return active; }
    std::optional<Application> frontmostApplication() const override { return front; }
    bool isRunning(const Application& application) const override {
        return runningWindows.contains(application.window);
    }
    void activate(const Application& application) override {
        activated.append(application);
        active = false;
        activeWindow.clear();
        front = application;
    }
    void requestActivation(QWidget* window) override {
        activationRequests.append(window);
        if (grantActivation) {
            active = true;
            front = Application{1, ownPid()};
        }
    }
    void raiseAndActivate(QWidget* window) override {
        window->show();
        if (active) {
            activeWindow = window;
        }
    }
    bool isActiveWindow(const QWidget* window) const override { return activeWindow == window; }
    QList<QWidget*> frontToBack(const QList<QWidget*>& windows) const override {
        QList<QWidget*> ordered;
        for (QWidget* window : stacking) {
            if (windows.contains(window)) {
                ordered.append(window);
            }
        }
        return ordered;
    }

    // Another application's window takes the focus.
    void switchToOtherApplication(const Application& application) {
        active = false;
        activeWindow.clear();
        front = application;
        Q_EMIT applicationResignedActive();
        Q_EMIT otherApplicationActivated(application.pid);
    }
};

}  // namespace klipta::test
