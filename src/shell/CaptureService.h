#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include <QFuture>
#include <QList>

#include "capture/CaptureEngine.h"
#include "core/CaptureTypes.h"
#include "platform/Concurrency.h"

class QWidget;

namespace klipta {

// The coordinator's view of the capture engine: every call but the cut
// from the frozen picture runs off the main thread and answers through a
// future. The product uses `EngineCaptureService`; tests answer by hand.
class CaptureService {
public:
    using Content = CaptureEngine::AvailableWindows;
    // Called on the main thread with the backdrop window a real-desktop
    // capture puts behind its target.
    using BackdropCreated = std::function<void(QWidget* backdrop)>;

    virtual ~CaptureService() = default;

    virtual QFuture<Content> availableWindowsWithContent() = 0;
    virtual QFuture<QList<FrozenDisplaySnapshot>> captureFrozenDisplays(
        const ScreenContent& content) = 0;
    virtual QFuture<CaptureResult> capture(const CaptureRequest& request,
                                           BackdropCreated onBackdropCreated,
                                           Cancellation stop) = 0;
    // The one capture made on the calling thread: a region cut out of the
    // frozen picture, a copy of a few milliseconds that a hop to a worker
    // and back would only delay. Nothing when the request needs more.
    virtual std::optional<CaptureResult> captureAtOnce(const CaptureRequest& /*request*/) {
        return std::nullopt;
    }
    // Composes a stitched scrolling image onto the background (never over the
    // real desktop).
    virtual QFuture<CaptureResult> composeScrolling(const CaptureResult& stitched,
                                                    const BackgroundOptions& options) = 0;
    // Whether an error is the screen's refusal for a missing Screen Recording
    // grant, which opens the permission guide instead of the banner.
    virtual bool isScreenRecordingRefusal(const std::exception_ptr& error) const = 0;
    // Whether an error means the capture was cancelled.
    virtual bool isCancellation(const std::exception_ptr& error) const = 0;
};

// The capture engine on the shared thread pool.
class EngineCaptureService final : public CaptureService {
public:
    // `screenGrantHeld` tells whether the Screen Recording grant (an X11
    // session whose root window can be read) is held, as read after the
    // failure.
    EngineCaptureService(std::shared_ptr<CaptureEngine> engine,
                         std::function<bool()> screenGrantHeld);

    QFuture<Content> availableWindowsWithContent() override;
    QFuture<QList<FrozenDisplaySnapshot>> captureFrozenDisplays(
        const ScreenContent& content) override;
    QFuture<CaptureResult> capture(const CaptureRequest& request, BackdropCreated onBackdropCreated,
                                   Cancellation stop) override;
    std::optional<CaptureResult> captureAtOnce(const CaptureRequest& request) override;
    QFuture<CaptureResult> composeScrolling(const CaptureResult& stitched,
                                            const BackgroundOptions& options) override;
    bool isScreenRecordingRefusal(const std::exception_ptr& error) const override;
    bool isCancellation(const std::exception_ptr& error) const override;

private:
    std::shared_ptr<CaptureEngine> engine_;
    std::function<bool()> screenGrantHeld_;
};

}  // namespace klipta
