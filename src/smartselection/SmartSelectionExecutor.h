#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QThreadPool;

namespace klipta {

// The threads smart selection works on, apart from everything else the
// application runs. Never destroyed: destroying a pool waits for its
// workers, and a provider call that cannot be interrupted may never end.
QThreadPool& smartSelectionWorkers();

// Runs tasks on the shared workers, at most `limit` at a time; the rest wait
// in order. One per provider family, so that calls which cannot be
// interrupted (an accessibility read, a text layout) hold at most `limit`
// threads however often they are asked for.
class SmartSelectionBoundedExecutor
    : public std::enable_shared_from_this<SmartSelectionBoundedExecutor> {
public:
    explicit SmartSelectionBoundedExecutor(int limit) : limit_(limit < 1 ? 1 : limit) {}

    void post(std::function<void()> task);

private:
    void runFrom(std::function<void()> task);

    const int limit_;
    std::mutex mutex_;
    std::deque<std::function<void()>> waiting_;
    int running_ = 0;
};

}  // namespace klipta
