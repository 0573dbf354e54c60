/*
 * Turns a capture mode into an operation kind and ends an operation through whichever of cancel()
 * and finish() comes first, both running the clean-ups gathered until then.
 */
#include "shell/CaptureOperation.h"

namespace klipta {

CaptureOperationKind CaptureOperationKind::fromMode(CaptureMode mode) {
    switch (mode) {
        case CaptureMode::window:
            return window();
        case CaptureMode::region:
            return region();
        case CaptureMode::smart:
            return smart();
    }
    // A value that matches no case falls back to a region capture.
    return region();
}

void CaptureOperation::addFinishCleanup(std::function<void()> cleanup) {
    if (isFinished_) {
        cleanup();
        return;
    }
    finishCleanups_.push_back(std::move(cleanup));
}

void CaptureOperation::cancel() {
    if (isFinished_) {
        return;
    }
    // Set before any callback runs, so a hook or clean-up that calls cancel() or finish() again
    // returns at once, and one that adds a clean-up has it run immediately.
    isFinished_ = true;
    isCancelled_ = true;
    if (auto task = std::move(task_)) {
        task->cancel();
    }
    auto handler = std::move(cleanupHandler_);
    cleanupHandler_ = nullptr;
    runFinishCleanups();
    if (handler) {
        handler();
    }
}

void CaptureOperation::finish() {
    if (isFinished_) {
        return;
    }
    isFinished_ = true;
    task_.reset();
    cleanupHandler_ = nullptr;
    runFinishCleanups();
}

void CaptureOperation::runFinishCleanups() {
    // Clean-ups added as A, B, C run as C, B, A from this local list, which leaves the member
    // empty before the first call.
    auto cleanups = std::move(finishCleanups_);
    finishCleanups_.clear();
    for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) {
        (*it)();
    }
}

}  // namespace klipta
