#pragma once

#include <chrono>
#include <functional>

#include <QHash>
#include <QObject>
#include <QPointer>

namespace klipta {

// Runs deferred work on the main thread: "on the next turn of the event loop"
// is a delay of 0. The shell takes its timers from here so that tests can
// drive the clock (the banner's display time, the activation lapse, the menu
// delay) without waiting.
class Scheduler {
public:
    using Token = quint64;

    virtual ~Scheduler() = default;

    // Calls `fn` once after `delay`. Calls scheduled for the same moment run
    // in the order they were scheduled. Returns a token for `cancel`.
    virtual Token callAfter(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
    // Drops a call that has not run yet; unknown or spent tokens are ignored.
    virtual void cancel(Token token) = 0;
};

// The real scheduler: one single-shot QTimer per call.
class QtScheduler final : public QObject, public Scheduler {
    Q_OBJECT

public:
    using QObject::QObject;
    ~QtScheduler() override;

    Token callAfter(std::chrono::milliseconds delay, std::function<void()> fn) override;
    void cancel(Token token) override;

private:
    QHash<Token, QPointer<QObject>> timers_;
    Token next_ = 1;
};

}  // namespace klipta
