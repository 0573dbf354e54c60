#pragma once

#include <optional>

#include <QPointF>

class QWidget;

namespace klipta {

// How a preview window comes to the front and goes: the application's window
// lifecycle in the running app (a tray application must ask for the focus),
// a plain show and hide elsewhere.
class PreviewWindowPresenter {
public:
    virtual ~PreviewWindowPresenter() = default;

    // Brings the window, which the preview has already placed on the
    // monitor that holds `anchor`, to the front and asks for activation.
    virtual void present(QWidget* window, std::optional<QPointF> anchor) = 0;
    virtual void dismiss(QWidget* window) = 0;
    // The window's fade-in ended: finish a pending activation.
    virtual void activatePendingWindow(QWidget* window) = 0;
    // The next dismissal must not hand the focus back to the application
    // that was in front before (a retake is about to start a capture).
    virtual void clearReturnApplication() = 0;
};

}  // namespace klipta
