/*
 * Runs callbacks once their due time has passed, all from one single-shot timer on the owner's
 * thread. A request records its entry's due time under the owner's mutex and, when the timer would
 * come too late for it, queues a re-arm to that thread. The timer collects the due entries, runs
 * them with that mutex released, then sets itself for the earliest one left. The owner's mutex
 * guards the list and the due times, while each entry's own lock guards its callback.
 */
#include "platform/IdleExpiry.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>

namespace klipta {

struct IdleExpiry::Subscription::Entry {
    // Held while the expiry runs, and to end the subscription; recursive so
    // that an expiry may end its own subscription.
    std::recursive_mutex calling;
    Expire expire;
    // Guarded by the owner's mutex.
    std::optional<BootClock::time_point> due;
};

namespace {

using Entry = IdleExpiry::Subscription::Entry;

// Lives on the main thread; one timer for the earliest expiry asked for.
class Owner final : public QObject {
public:
    static Owner& instance() {
        // Never deleted, so a subscription that ends during static destruction still finds its
        // owner.
        static Owner* const owner = new Owner();
        return *owner;
    }

    void add(const std::shared_ptr<Entry>& entry) {
        const std::lock_guard lock(mutex_);
        entries_.push_back(entry);
    }

    void remove(const Entry* entry) {
        const std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](const std::shared_ptr<Entry>& e) { return e.get() == entry; });
    }

    void expireAt(Entry& entry, BootClock::time_point when) {
        {
            const std::lock_guard lock(mutex_);
            if (entry.due && *entry.due <= when) {
                return;
            }
            entry.due = when;
            // While fire() runs, this still holds the time that just passed, so later requests
            // return here; the arm() that ends fire() picks them up.
            if (armedFor_ && *armedFor_ <= when) {
                return;  // the timer comes in time for it
            }
            armedFor_ = when;
        }
        rearm();
    }

    // The timer stays set: at worst it wakes with nothing due, and arm() then looks for the next
    // expiry.
    void cancel(Entry& entry) {
        const std::lock_guard lock(mutex_);
        entry.due.reset();
    }

private:
    Owner() {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            moveToThread(app->thread());
        }
    }

    // Sets the timer, on the owner's thread, for the earliest expiry due.
    void rearm() {
        // A QTimer may only be started from its own thread, and queuing keeps arm() out of the
        // caller's stack even there.
        QMetaObject::invokeMethod(
            this, [this] { arm(); }, Qt::QueuedConnection);
    }

    void arm() {
        if (timer_ == nullptr) {
            timer_ = new QTimer(this);
            timer_->setSingleShot(true);
            connect(timer_, &QTimer::timeout, this, [this] { fire(); });
        }
        std::optional<BootClock::time_point> earliest;
        {
            const std::lock_guard lock(mutex_);
            for (const std::shared_ptr<Entry>& entry : entries_) {
                if (entry->due && (!earliest || *entry->due < *earliest)) {
                    earliest = entry->due;
                }
            }
            armedFor_ = earliest;
        }
        if (!earliest) {
            timer_->stop();
            return;
        }
        // Rounded up, since waking early would find nothing due yet: 0.4 ms left becomes 1 ms. An
        // expiry already past gives 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            std::max(BootClock::duration::zero(), *earliest - BootClock::now()));
        // Longer waits go in steps: for an expiry 2.5 hours away the timer wakes after one hour
        // and after two, finds nothing due and is set again.
        timer_->start(std::min<std::chrono::milliseconds>(left, std::chrono::hours(1)));
    }

    void fire() {
        const BootClock::time_point now = BootClock::now();
        std::vector<std::shared_ptr<Entry>> due;
        {
            const std::lock_guard lock(mutex_);
            for (const std::shared_ptr<Entry>& entry : entries_) {
                if (entry->due && *entry->due <= now) {
                    // Cleared before the callback runs, so that a due time found afterwards is a
                    // new request.
                    entry->due.reset();
                    due.push_back(entry);
                }
            }
        }
        // Runs without mutex_, which is not recursive, so a callback may itself call expireAt() or
        // cancel().
        for (const std::shared_ptr<Entry>& entry : due) {
            std::optional<BootClock::time_point> again;
            {
                const std::lock_guard calling(entry->calling);
                // Empty when the subscription ended after its entry was collected above.
                if (entry->expire) {
                    again = entry->expire(now);
                }
            }
            if (again) {
                const std::lock_guard lock(mutex_);
                // A request made during the run may be earlier than the returned time; the earlier
                // of the two stands.
                if (!entry->due || *again < *entry->due) {
                    entry->due = again;
                }
            }
        }
        arm();
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    std::optional<BootClock::time_point> armedFor_;
    QTimer* timer_ = nullptr;  // made on the owner's thread
};

}  // namespace

IdleExpiry::Subscription IdleExpiry::subscribe(Expire expire) {
    auto entry = std::make_shared<Subscription::Entry>();
    entry->expire = std::move(expire);
    Owner::instance().add(entry);
    return Subscription(std::move(entry));
}

IdleExpiry::Subscription::~Subscription() {
    reset();
}

IdleExpiry::Subscription& IdleExpiry::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        entry_ = std::move(other.entry_);
    }
    return *this;
}

void IdleExpiry::Subscription::reset() {
    if (!entry_) {
        return;
    }
    Owner::instance().remove(entry_.get());
    {
        // An expiry may already hold a reference to the entry; taking this lock waits for its call
        // to end, and clearing the callback stops one not yet begun.
        const std::lock_guard calling(entry_->calling);
        entry_->expire = nullptr;
    }
    entry_.reset();
}

void IdleExpiry::Subscription::expireAt(BootClock::time_point when) const {
    if (entry_) {
        Owner::instance().expireAt(*entry_, when);
    }
}

void IdleExpiry::Subscription::cancel() const {
    if (entry_) {
        Owner::instance().cancel(*entry_);
    }
}

}  // namespace klipta
