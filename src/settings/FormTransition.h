#pragma once

#include <chrono>
#include <optional>

#include <QEasingCurve>

class QWidget;

namespace klipta {

// How one change of a settings page moves: its length and its curve.
struct FormMotion {
    std::chrono::milliseconds duration;
    QEasingCurve curve;

    // Rows and sections appearing and going: 0.16 s, ease-out.
    static FormMotion transition();
    // A picture taken out of the library: 0.15 s, ease-out.
    static FormMotion removal();
    // The library's order changing under a drag: 0.18 s, ease-in-out.
    static FormMotion reorder();
    // `motion` unless interface animations are off or the desktop asks for
    // less motion; then nothing, and the change happens at once.
    static std::optional<FormMotion> unlessReduced(FormMotion motion);
};

namespace formtransition {

// Shows or hides `row` (a row of a form, a whole section, a part of one).
// With a motion it grows from nothing to its height while it fades in, or
// shrinks away while it fades out and is hidden at the end; a change of mind
// midway turns it round from where it is. Without one, at once.
void setVisible(QWidget* row, bool visible, const std::optional<FormMotion>& motion);
// Whether `row` is shown or on its way in (not on its way out).
bool isShowing(const QWidget* row);

}  // namespace formtransition

}  // namespace klipta
