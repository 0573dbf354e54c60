#include "shell/IdleMemoryRelease.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include "platform/Concurrency.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace klipta {

IdleMemoryRelease::IdleMemoryRelease(Scheduler& scheduler, std::function<void()> release,
                                     QObject* parent)
    : QObject(parent), scheduler_(scheduler), release_(release ? std::move(release) : [] {
          // Trimming walks the whole heap: not on the main thread.
          pools::io().start(memoryrelease::releaseFreeMemory);
      }) {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
    }
}

IdleMemoryRelease::~IdleMemoryRelease() {
    if (pending_) {
        scheduler_.cancel(*pending_);
    }
}

void IdleMemoryRelease::activityEnded() {
    if (pending_) {
        scheduler_.cancel(*pending_);
    }
    pending_ = scheduler_.callAfter(kQuietPeriod, [this] {
        pending_.reset();
        release_();
    });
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
    // Two arenas: the main thread's and one that the worker threads share.
    // The mapping threshold is left to glibc: a fixed low one gave back
    // little more after captures (1.5 MB) and would map and unmap every
    // large buffer of an encode or a decode anew.
    mallopt(M_ARENA_MAX, 2);
#endif
}

void releaseFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace memoryrelease

}  // namespace klipta
