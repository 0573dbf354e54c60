/*
 * Bounds how many tasks run at once with a count of taken slots and a queue, both guarded by one
 * mutex. A task that gets a slot starts; the others wait, and whoever finishes a task takes the
 * oldest waiting one over together with the slot.
 */
#include "smartselection/SmartSelectionExecutor.h"

#include "platform/Concurrency.h"

namespace klipta {

WorkPool& smartSelectionWorkers() {
    return pools::calls();
}

// Moves from `task` only when it returns false; on true the caller still owns the task and must
// run it.
bool SmartSelectionBoundedExecutor::admit(std::function<void()>& task) {
    std::lock_guard lock(mutex_);
    if (running_ >= limit_) {
        waiting_.push_back(std::move(task));
        return false;
    }
    ++running_;
    return true;
}

std::function<void()> SmartSelectionBoundedExecutor::nextOrRelease() {
    std::lock_guard lock(mutex_);
    // Checked and released under one lock, so no task can be queued in between and left without a
    // runner. With a limit of 2 and a third task waiting, the first to finish takes it and
    // running_ stays 2.
    if (waiting_.empty()) {
        --running_;
        return {};
    }
    std::function<void()> next = std::move(waiting_.front());
    waiting_.pop_front();
    return next;
}

void SmartSelectionBoundedExecutor::startOnWorker(std::function<void()> task) {
    // The captured shared pointer keeps the executor alive until its work ends, so the executor
    // must itself be owned by a shared_ptr.
    smartSelectionWorkers().start([self = shared_from_this(), task = std::move(task)]() mutable {
        self->runFrom(std::move(task));
    });
}

void SmartSelectionBoundedExecutor::post(std::function<void()> task) {
    if (admit(task)) {
        startOnWorker(std::move(task));
    }
}

// Runs the task on the calling thread if a slot is free; otherwise it returns at once and the task
// runs later on a worker.
void SmartSelectionBoundedExecutor::runHere(std::function<void()> task) {
    if (!admit(task)) {
        return;
    }
    task();
    // The slot passes on with the next waiting task.
    if (std::function<void()> next = nextOrRelease()) {
        startOnWorker(std::move(next));
    }
}

void SmartSelectionBoundedExecutor::runFrom(std::function<void()> task) {
    // Keeps this thread while tasks wait, so the bound holds without another
    // round through the pool.
    while (task) {
        task();
        task = nextOrRelease();
    }
}

}  // namespace klipta
