#include "platform/HotKeyRegistry.h"

#include <algorithm>

namespace klipta {

HotKeyRegistry::HotKeyRegistry(std::unique_ptr<KeyGrabber> grabber, QObject* parent)
    : QObject(parent), grabber_(std::move(grabber)) {
    Q_ASSERT(grabber_);
    connect(grabber_.get(), &KeyGrabber::pressed, this, &HotKeyRegistry::deliver);
}

HotKeyRegistry::~HotKeyRegistry() {
    for (const KeyCombination& combination : grabbedCombinations()) {
        grabber_->ungrab(combination);
    }
}

bool HotKeyRegistry::holds(KeyCombination combination) const {
    return std::any_of(entries_.cbegin(), entries_.cend(),
                       [&](const Entry& e) { return e.combination == combination; });
}

HotKeyRegistration HotKeyRegistry::registerHotKey(KeyCombination combination, HotKeyId id) {
    if (!holds(combination)) {
        const GrabStatus status = grabber_->grab(combination);
        if (status != GrabStatus::Grabbed) {
            return {status, 0};
        }
    }
    const quint64 handle = nextHandle_++;
    entries_.append({handle, combination, id});
    return {GrabStatus::Grabbed, handle};
}

void HotKeyRegistry::unregisterHotKey(quint64 handle) {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.handle == handle; });
    if (it == entries_.end()) {
        return;
    }
    const KeyCombination combination = it->combination;
    entries_.erase(it);
    if (!holds(combination)) {
        grabber_->ungrab(combination);
    }
}

QList<KeyCombination> HotKeyRegistry::grabbedCombinations() const {
    QList<KeyCombination> result;
    for (const Entry& e : entries_) {
        if (!result.contains(e.combination)) {
            result.append(e.combination);
        }
    }
    return result;
}

void HotKeyRegistry::deliver(KeyCombination combination) {
    // An owner may unregister itself or others while handling a press, so
    // the recipients are fixed first and each is checked again before it is
    // called.
    QList<Entry> recipients;
    for (const Entry& e : entries_) {
        if (e.combination == combination) {
            recipients.append(e);
        }
    }
    for (const Entry& recipient : recipients) {
        const bool stillRegistered =
            std::any_of(entries_.cbegin(), entries_.cend(),
                        [&](const Entry& e) { return e.handle == recipient.handle; });
        if (stillRegistered) {
            Q_EMIT hotKeyPressed(recipient.id);
        }
    }
}

}  // namespace klipta
