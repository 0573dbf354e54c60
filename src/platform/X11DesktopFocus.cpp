/*
 * Reports which application has the focus and moves it between windows. What concerns this process
 * comes from Qt's application state; other processes are seen through x_, which exists only when
 * Qt itself runs on X11. Methods that need the server test x_ first and otherwise return an empty
 * answer, do nothing or fall back to Qt.
 */
#include "platform/X11DesktopFocus.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHash>
#include <QWindow>

#include "platform/X11TaskbarHint.h"

namespace klipta {

X11DesktopFocus::X11DesktopFocus(QObject* parent) : DesktopFocus(parent) {
    // On this platform winId() is an X window id, which the casts to quint32 below rely on.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        x_ = X11ActiveWindow::open();
    }
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive) {
                    Q_EMIT applicationBecameActive();
                } else {
                    Q_EMIT applicationResignedActive();
                }
            });
    if (x_) {
        connect(x_.get(), &X11ActiveWindow::activeWindowChanged, this, [this](quint32 window) {
            const qint64 pid = x_->windowPid(window);
            // Window 0 means none is active, and a pid that is not positive names no process. This
            // process's own windows are left to the state handler above.
            if (window != 0 && pid > 0 && pid != ownPid()) {
                Q_EMIT otherApplicationActivated(pid);
            }
        });
    }
}

X11DesktopFocus::~X11DesktopFocus() = default;

bool X11DesktopFocus::isApplicationActive() const {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

std::optional<DesktopFocus::Application> X11DesktopFocus::frontmostApplication() const {
    if (!x_) {
        return std::nullopt;
    }
    const quint32 window = x_->activeWindow();
    if (window == 0) {
        return std::nullopt;
    }
    return Application{window, x_->windowPid(window)};
}

bool X11DesktopFocus::isRunning(const Application& application) const {
    // Judged by the window, not the process: an application that closed this window counts as gone
    // even if it still runs.
    return x_ && x_->windowExists(application.window);
}

void X11DesktopFocus::activate(const Application& application) {
    if (x_) {
        x_->requestActivation(application.window);
    }
}

void X11DesktopFocus::requestActivation(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    // winId() would create a native window where there is none, so the handle is tested first.
    if (x_ && window->windowHandle() != nullptr) {
        x_->requestActivation(static_cast<quint32>(window->winId()));
    } else {
        window->activateWindow();
    }
}

void X11DesktopFocus::raiseAndActivate(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    window->show();
    window->raise();
    window->activateWindow();
}

bool X11DesktopFocus::isActiveWindow(const QWidget* window) const {
    return window != nullptr && window->isActiveWindow();
}

QList<QWidget*> X11DesktopFocus::frontToBack(const QList<QWidget*>& windows) const {
    if (!x_) {
        return {};
    }
    // Only windows that exist on the server have an id to look for.
    std::vector<quint32> ids;
    QHash<quint32, QWidget*> byId;
    for (QWidget* window : windows) {
        if (window != nullptr && window->windowHandle() != nullptr) {
            const auto id = static_cast<quint32>(window->winId());
            ids.push_back(id);
            byId.insert(id, window);
        }
    }
    QList<QWidget*> ordered;
    // The server's order decides; the hash leads each id back to its widget.
    for (const quint32 id : x_->frontToBack(ids)) {
        ordered.append(byId.value(id));
    }
    return ordered;
}

void X11DesktopFocus::keepOutOfTaskbar(QWidget* window) {
    // Only windows on the X server itself (not those of other platforms).
    if (x_ && window != nullptr) {
        // Here winId() may create the native window, so the request has an id even before the
        // first show.
        requestSkipTaskbar(static_cast<quint32>(window->winId()));
    }
}

}  // namespace klipta
