/*
 * Gives each call its own single-shot QTimer, kept in a table under its token. The entry leaves
 * the table when the timer fires or is cancelled, so `cancel` finds only calls still pending.
 */
#include "core/Scheduler.h"

#include <QTimer>

#include "core/BootClock.h"

namespace klipta {

QtScheduler::~QtScheduler() {
    for (const QPointer<QObject>& timer : std::as_const(timers_)) {
        delete timer.data();
    }
}

Scheduler::Token QtScheduler::callAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
    const Token token = next_++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, token, timer, fn = std::move(fn)] {
        // Removed before `fn` runs, so a cancel of this token from inside `fn` finds nothing.
        // Deferred deletion keeps the timer, and this closure with it, alive until `fn` returns.
        timers_.remove(token);
        timer->deleteLater();
        fn();
    });
    timers_.insert(token, timer);
    // QTimer takes an int: a longer delay would wrap around to "now".
    timer->start(durations::timerInterval(delay));
    return token;
}

void QtScheduler::cancel(Token token) {
    if (QPointer<QObject> timer = timers_.take(token)) {
        timer->deleteLater();
        static_cast<QTimer*>(timer.data())->stop();
    }
}

}  // namespace klipta
