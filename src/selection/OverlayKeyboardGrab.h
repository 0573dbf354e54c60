#pragma once

#include <QPointer>
#include <QWidget>

namespace klipta {

// Takes the whole keyboard for one of the overlay's windows while it is up.
//
// The overlay's keys are also registered as system-wide hot keys, but a
// passive key grab only fires while no other client holds the keyboard: a
// program with an open menu, or the very shortcut that started the capture
// while its key is still down, keeps them from arriving. An active grab
// closes that gap once it succeeds; until then the caller retries. While it
// is held every key goes to the overlay, global shortcuts included.
class OverlayKeyboardGrab {
public:
    virtual ~OverlayKeyboardGrab() = default;

    // True when the keyboard is now held for `window`'s key events.
    virtual bool grab(QWidget* window) = 0;
    // Lets the keyboard go; nothing happens when it is not held.
    virtual void release() = 0;
    virtual bool isHeld() const = 0;
};

// The grab through the toolkit's own connection, so that the key events come
// to `window` as ordinary key presses.
class WindowKeyboardGrab final : public OverlayKeyboardGrab {
public:
    ~WindowKeyboardGrab() override { release(); }

    bool grab(QWidget* window) override;
    void release() override;
    bool isHeld() const override { return holder_ != nullptr; }

private:
    QPointer<QWidget> holder_;
};

}  // namespace klipta
