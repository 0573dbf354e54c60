#pragma once

#include <memory>

#include "platform/DesktopFocus.h"
#include "platform/X11ActiveWindow.h"

namespace klipta {

// Desktop focus on X11: the active application is the process owning the
// window manager's active window; our own activation follows Qt's
// application state. Without an X server every query answers "unknown" and
// requests do nothing but Qt's own activation.
class X11DesktopFocus final : public DesktopFocus {
    Q_OBJECT

public:
    explicit X11DesktopFocus(QObject* parent = nullptr);
    ~X11DesktopFocus() override;

    bool isApplicationActive() const override;
    std::optional<Application> frontmostApplication() const override;
    bool isRunning(const Application& application) const override;
    void activate(const Application& application) override;
    void requestActivation(QWidget* window) override;
    void raiseAndActivate(QWidget* window) override;
    bool isActiveWindow(const QWidget* window) const override;
    QList<QWidget*> frontToBack(const QList<QWidget*>& windows) const override;
    void keepOutOfTaskbar(QWidget* window) override;

private:
    std::unique_ptr<X11ActiveWindow> x_;
};

}  // namespace klipta
