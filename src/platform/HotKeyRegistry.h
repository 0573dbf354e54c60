#pragma once

#include <memory>

#include <QList>
#include <QObject>

#include "platform/KeyGrabber.h"

namespace klipta {

// Packs a four-character code into 32 bits, first character most significant.
constexpr quint32 fourCharCode(const char (&code)[5]) {
    return (quint32(quint8(code[0])) << 24) | (quint32(quint8(code[1])) << 16) |
           (quint32(quint8(code[2])) << 8) | quint32(quint8(code[3]));
}

// Who a hot key belongs to: the owner's four-character signature and its own
// number for the key.
struct HotKeyId {
    quint32 signature = 0;
    quint32 id = 0;

    friend bool operator==(const HotKeyId&, const HotKeyId&) = default;
};

// The outcome of one registration. `handle` is non-zero exactly when the
// combination is registered; it is what unregisterHotKey takes back.
struct HotKeyRegistration {
    GrabStatus status = GrabStatus::Failed;
    quint64 handle = 0;

    bool isRegistered() const { return handle != 0; }
};

// The one place where the application's parts register system-wide hot keys.
//
// Several owners (the global shortcuts, the selection overlay, the frozen
// cover, the scrolling capture) may hold the same combination at once: the
// first registration grabs it, later ones only count, and the grab ends with
// the last registration. A press is delivered to every registration of the
// combination, in registration order, as hotKeyPressed with its id; each
// owner acts only on its own signature. Main thread only.
class HotKeyRegistry : public QObject {
    Q_OBJECT

public:
    explicit HotKeyRegistry(std::unique_ptr<KeyGrabber> grabber, QObject* parent = nullptr);
    ~HotKeyRegistry() override;

    bool isAvailable() const { return grabber_->isAvailable(); }

    HotKeyRegistration registerHotKey(KeyCombination combination, HotKeyId id);
    // Ends one registration; a handle that is not registered changes nothing.
    void unregisterHotKey(quint64 handle);

    // The combinations grabbed from the system now (one per combination,
    // however many registrations share it).
    QList<KeyCombination> grabbedCombinations() const;

    KeyGrabber& grabber() const { return *grabber_; }

Q_SIGNALS:
    void hotKeyPressed(klipta::HotKeyId id);

private:
    struct Entry {
        quint64 handle;
        KeyCombination combination;
        HotKeyId id;
    };

    void deliver(KeyCombination combination);
    bool holds(KeyCombination combination) const;

    std::unique_ptr<KeyGrabber> grabber_;
    QList<Entry> entries_;  // registration order
    quint64 nextHandle_ = 1;
};

}  // namespace klipta

Q_DECLARE_METATYPE(klipta::HotKeyId)
