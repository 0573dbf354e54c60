#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

#include <QCoreApplication>
#include <QPointer>

namespace klipta {
class WorkPool;
}  // namespace klipta

namespace klipta::smartselection {

// The threads smart selection works on: those of calls that may not return,
// apart from everything else the application runs, since a provider call
// that cannot be interrupted may never end.
WorkPool& smartSelectionWorkers();

// Runs `fn` with `target` on the main thread, unless the target is gone by
// then. Safe to call from any thread: the weak pointer was made on the main
// thread and is only read there.
template <typename T>
void postToMainThread(const QPointer<T>& target, std::type_identity_t<std::function<void(T&)>> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [target, fn = std::move(fn)] {
            if (target) {
                fn(*target);
            }
        },
        Qt::QueuedConnection);
}

// Runs tasks on the shared workers, at most `limit` at a time; the rest wait
// in order. One per provider family, so that calls which cannot be
// interrupted (an accessibility read, a text layout) hold at most `limit`
// threads however often they are asked for.
class BoundedExecutor : public std::enable_shared_from_this<BoundedExecutor> {
public:
    explicit BoundedExecutor(int limit) : limit_(limit < 1 ? 1 : limit) {}

    void post(std::function<void()> task);
    // Runs `task` on the calling thread when the bound leaves room for it
    // now, else as post() would. A task waiting when it ends goes on to the
    // shared workers, not to the caller.
    void runHere(std::function<void()> task);

private:
    // Takes a slot for `task`, or queues it when none is free (false).
    bool admit(std::function<void()>& task);
    void runFrom(std::function<void()> task);
    // The task waiting longest, which takes over the finished task's slot;
    // none, and the slot is given back, when nothing waits.
    std::function<void()> nextOrRelease();
    void startOnWorker(std::function<void()> task);

    const int limit_;
    std::mutex mutex_;
    std::deque<std::function<void()>> waiting_;
    int running_ = 0;
};

}  // namespace klipta::smartselection
