#pragma once

#include <QCursor>
#include <QPointF>

namespace klipta {

// Where the mouse pointer is now, in global coordinates. The application
// reads the toolkit's cursor; tests put the pointer where they need it.
class PointerPosition {
public:
    virtual ~PointerPosition() = default;
    virtual QPointF current() const = 0;
};

class CursorPointerPosition final : public PointerPosition {
public:
    QPointF current() const override { return QPointF(QCursor::pos()); }
};

}  // namespace klipta
