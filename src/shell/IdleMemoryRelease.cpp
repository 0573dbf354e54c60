#include "shell/IdleMemoryRelease.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include "platform/Concurrency.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace klipta {

IdleMemoryRelease::IdleMemoryRelease(std::function<void()> release,
                                     std::chrono::milliseconds quietPeriod, QObject* parent)
    : QObject(parent),
      quietPeriod_(quietPeriod),
      release_(release ? std::move(release)
                       : [] {
                             // Trimming walks the whole heap: not on the main thread.
                             pools::io().start(memoryrelease::releaseFreeMemory);
                         }),
      expiry_(IdleExpiry::subscribe([this](BootClock::time_point now) { return expire(now); })) {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
    }
}

IdleMemoryRelease::~IdleMemoryRelease() = default;

void IdleMemoryRelease::activityEnded() {
    lastActivityEnded_ = BootClock::now();
    // A request still pending from an earlier activity stands: its expiry
    // finds the quiet period not over and asks again for its end.
    expiry_.expireAt(lastActivityEnded_ + quietPeriod_);
}

std::optional<BootClock::time_point> IdleMemoryRelease::expire(BootClock::time_point now) {
    const BootClock::time_point quietFrom = lastActivityEnded_ + quietPeriod_;
    if (now < quietFrom) {
        return quietFrom;
    }
    release_();
    return std::nullopt;
}

bool IdleMemoryRelease::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow()) {
        activityEnded();
    }
    return false;
}

namespace memoryrelease {

void configureAllocator() {
#if defined(__GLIBC__)
    // One arena for every thread. glibc's trim gives back the free pages
    // inside every arena but the free top of the main arena only: a second
    // arena that the workers share kept its top resident after their work
    // (1.5 MB after a run of edits, up to the trim threshold, which grows
    // with the largest buffer freed). The threads' own caches keep the small
    // allocations off the shared lock; buffers above the mapping threshold
    // are mapped on their own.
    // The mapping threshold is left to glibc: a fixed low one gave back
    // little more after captures (1.5 MB) and would map and unmap every
    // large buffer of an encode or a decode anew.
    mallopt(M_ARENA_MAX, 1);
#endif
}

void releaseFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace memoryrelease

}  // namespace klipta
