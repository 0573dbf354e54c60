#pragma once

#include <QEvent>
#include <QRect>
#include <QRegion>

namespace klipta {

// Qt posts a repaint of the whole widget to every widget it shows. An overlay
// panel paints its whole screen for the first frame the moment it is shown,
// and that posted repaint only arrives afterwards: it would paint the same
// screen again, and before it could start it would wait for the display
// server to take in the first frame, which the server is slow to do while it
// still serves the freeze of the screens. This tells a widget when the
// repaint its show posted is already done.
class ShowRepaintFilter {
public:
    // From the widget's show event, which comes before Qt posts the repaint.
    void shown() {
        pending_ = true;
        paintedWhole_ = false;
    }

    // From the widget's paint event.
    void painted(const QRegion& region, const QRect& whole) {
        if (pending_ && (QRegion(whole) - region).isEmpty()) {
            paintedWhole_ = true;
        }
    }

    // Whether `event` is the repaint the show posted, with the whole widget
    // painted since then: the widget then drops it.
    bool swallows(const QEvent* event) {
        if (event->type() != QEvent::UpdateLater || !pending_) {
            return false;
        }
        pending_ = false;
        return paintedWhole_;
    }

private:
    bool pending_ = false;
    bool paintedWhole_ = false;
};

}  // namespace klipta
