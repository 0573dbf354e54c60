#pragma once

#include <memory>
#include <xcb/xcb_keysyms.h>

#include <QObject>
#include <QSet>

#include "platform/XcbConnection.h"

class QSocketNotifier;

namespace klipta {

// Sees the pointer buttons and keys pressed anywhere on the desktop, also in
// other applications' windows, without taking them from anyone. It reports
// presses only: where the pointer was, and what else the key means, the
// caller asks for itself. The product reads XInput2 raw events; unit tests
// use the fake.
class GlobalInputMonitor : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts reporting; false when the desktop offers no such events.
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

Q_SIGNALS:
    // X button numbers: 1 left, 2 middle, 3 right, 4 to 7 the wheel's notches.
    void buttonPressed(int button);
    // A Qt key (0 for keys without one) and the modifiers held at that moment.
    void keyPressed(int key, Qt::KeyboardModifiers modifiers);
};

// The monitor over XInput2 raw events on the root window of an own X
// connection, read on the event loop.
class X11GlobalInputMonitor final : public GlobalInputMonitor {
    Q_OBJECT

public:
    explicit X11GlobalInputMonitor(QObject* parent = nullptr);
    ~X11GlobalInputMonitor() override;

    bool start() override;
    void stop() override;
    bool isRunning() const override { return running_; }

private:
    bool connectOnce();
    void select(uint32_t mask);
    void readEvents();
    void handleRawKey(xcb_keycode_t keycode, bool down);
    Qt::KeyboardModifiers queryModifiers();

    std::unique_ptr<XcbConnection> x_;
    xcb_key_symbols_t* symbols_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    uint8_t opcode_ = 0;
    // Modifier keys held, followed through the raw events themselves: asking
    // the server when a key arrives would tell the state of a later moment.
    QSet<xcb_keycode_t> heldModifierKeys_;
    Qt::KeyboardModifiers heldAtStart_;
    bool running_ = false;
    bool unavailable_ = false;
};

// The Qt key of an X keysym, for the keys that have one; 0 otherwise.
int qtKeyForKeysym(uint32_t keysym);

}  // namespace klipta
