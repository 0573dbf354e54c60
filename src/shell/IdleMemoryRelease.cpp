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
