#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QPointer>
#include <QWidget>

#include "core/CaptureTypes.h"
#include "platform/ScreenService.h"

namespace klipta {

// The borderless window painted with the configured background that the
// real-desktop capture places directly below its target window. It never
// takes focus or input and is left alone by the window manager, so it may
// lie partly off screen.
class BackdropWindow : public QWidget {
    Q_OBJECT

public:
    BackdropWindow(const QRect& frame, BackgroundOptions options);

    const BackgroundOptions& options() const { return options_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BackgroundOptions options_;
};

// One backdrop on screen, for the length of one capture attempt.
class Backdrop {
public:
    virtual ~Backdrop() = default;
    // The window's number in the window list.
    virtual std::uint32_t windowId() const = 0;
    // The window itself, for the caller that orders it out when its
    // operation ends; null where no real window exists (tests). Use it on the
    // GUI thread only, through a QPointer: it is deleted on dismissal.
    virtual BackdropWindow* window() const = 0;
    // Takes it off screen but keeps it.
    virtual void withdraw() = 0;
    // Takes it off screen and releases it. Safe to call more than once.
    virtual void dismiss() = 0;
};

class BackdropFactory {
public:
    virtual ~BackdropFactory() = default;
    // Shows a backdrop over `frame` (global points) painted with `options`,
    // stacked directly below `targetWindowID`. Throws CaptureError when it
    // cannot be shown.
    virtual std::unique_ptr<Backdrop> create(const QRectF& frame, const BackgroundOptions& options,
                                             std::uint32_t targetWindowID) = 0;
};

// Backdrops as real Qt windows, created and released on the GUI thread
// (from any calling thread; the GUI thread must be free to run them).
std::shared_ptr<BackdropFactory> makeWidgetBackdropFactory(std::shared_ptr<ScreenService> screen);

// Runs `work` on the GUI thread and waits for it; directly when called there.
void runOnGuiThread(const std::function<void()>& work);

}  // namespace klipta
