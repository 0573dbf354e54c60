#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QUuid>

#include "core/CaptureTypes.h"

namespace klipta {

// What an operation captures.
struct CaptureOperationKind {
    enum class Case { window, region, smart, scrolling };

    Case kind = Case::region;
    // Capture without the configured background (style treated as none).
    bool forceNoBackground = false;
    // Region only: start with a fixed frame of the last region's size.
    bool startWithFixedFrame = false;

    static CaptureOperationKind window(bool forceNoBackground = false) {
        return {Case::window, forceNoBackground, false};
    }
    static CaptureOperationKind region(bool forceNoBackground = false,
                                       bool startWithFixedFrame = false) {
        return {Case::region, forceNoBackground, startWithFixedFrame};
    }
    static CaptureOperationKind smart(bool forceNoBackground = false) {
        return {Case::smart, forceNoBackground, false};
    }
    static CaptureOperationKind scrolling() { return {Case::scrolling, false, false}; }
    // A mode becomes the kind of the same position with every flag off.
    static CaptureOperationKind fromMode(CaptureMode mode);

    bool isScrolling() const { return kind == Case::scrolling; }
    // The no-background flag; a scrolling capture never has one.
    bool noBackgroundFlag() const { return kind != Case::scrolling && forceNoBackground; }

    friend bool operator==(const CaptureOperationKind&, const CaptureOperationKind&) = default;
};

// The step now running for an operation. Cancelling it makes every later
// resumption of that step see the cancellation and stop.
class OperationTask {
public:
    void cancel() {
        if (cancelled_) {
            return;
        }
        cancelled_ = true;
        auto hooks = std::move(onCancel_);
        onCancel_.clear();
        for (auto& hook : hooks) {
            hook();
        }
    }
    bool isCancelled() const { return cancelled_; }
    // Runs `hook` when the task is cancelled (at once when it already is),
    // e.g. to cancel a pending wait or a background future.
    void onCancel(std::function<void()> hook) {
        if (cancelled_) {
            hook();
        } else {
            onCancel_.push_back(std::move(hook));
        }
    }

private:
    bool cancelled_ = false;
    std::vector<std::function<void()>> onCancel_;
};

// One run of the capture road. It ends exactly once: finished by the
// coordinator (finish clean-ups run, the clean-up handler is dropped) or
// cancelled (finish clean-ups run, then the clean-up handler).
class CaptureOperation {
public:
    CaptureOperation(CaptureOperationKind kind, std::function<void()> cleanupHandler)
        : id_(QUuid::createUuid()), kind_(kind), cleanupHandler_(std::move(cleanupHandler)) {}

    const QUuid& id() const { return id_; }
    const CaptureOperationKind& kind() const { return kind_; }
    bool isCancelled() const { return isCancelled_; }
    bool isFinished() const { return isFinished_; }

    const std::shared_ptr<OperationTask>& task() const { return task_; }
    void setTask(std::shared_ptr<OperationTask> task) { task_ = std::move(task); }

    // Runs `cleanup` at once when the operation has ended already, otherwise
    // when it ends (the last added first).
    void addFinishCleanup(std::function<void()> cleanup);

    // Ends the operation by cancelling it; does nothing once it has ended.
    void cancel();

    // Ends the operation as finished: the task is forgotten without being
    // cancelled (finishing is called from that very task) and the clean-up
    // handler is dropped. Does nothing once it has ended.
    void finish();

private:
    void runFinishCleanups();

    QUuid id_;
    CaptureOperationKind kind_;
    bool isCancelled_ = false;
    bool isFinished_ = false;
    std::shared_ptr<OperationTask> task_;
    std::function<void()> cleanupHandler_;
    std::vector<std::function<void()>> finishCleanups_;
};

}  // namespace klipta
