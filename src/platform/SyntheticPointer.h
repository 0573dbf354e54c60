#pragma once

#include <memory>
#include <optional>

#include <QPointF>

namespace klipta {

class XcbConnection;

// The pointer as a program drives it: where it is, moving it, and turning
// the wheel under it. Points are global (root window, origin top left).
// X11 wheels turn in notches, not pixels: how far content moves per notch is
// each application's own choice. The product speaks XTest; unit tests use
// the fake. Main thread only.
class SyntheticPointer {
public:
    virtual ~SyntheticPointer() = default;

    // False when the display server offers no synthetic input.
    virtual bool isAvailable() const = 0;
    virtual std::optional<QPointF> position() = 0;
    virtual void warp(const QPointF& point) = 0;
    // Turns the vertical wheel by `notches`; positive scrolls the content
    // down (what lies below comes into view).
    virtual void scrollVertically(int notches) = 0;
};

// XTest button 4 and 5 presses and a pointer warp, on an own connection.
class X11SyntheticPointer final : public SyntheticPointer {
public:
    X11SyntheticPointer();
    ~X11SyntheticPointer() override;

    bool isAvailable() const override;
    std::optional<QPointF> position() override;
    void warp(const QPointF& point) override;
    void scrollVertically(int notches) override;

private:
    std::unique_ptr<XcbConnection> x_;
    bool hasXTest_ = false;
};

}  // namespace klipta
