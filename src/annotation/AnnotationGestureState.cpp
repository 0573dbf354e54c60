/*
 * Each setter stores the value before it emits, so a directly connected slot reading the getter
 * sees the new one.
 */
#include "annotation/AnnotationGestureState.h"

namespace klipta {

void AnnotationGestureState::setStroke(std::optional<AnnotationStroke> stroke) {
    stroke_ = std::move(stroke);
    Q_EMIT strokeChanged();
}

void AnnotationGestureState::setTextTransaction(
    std::optional<AnnotationTextTransaction> transaction) {
    textTransaction_ = std::move(transaction);
    Q_EMIT textTransactionChanged();
}

}  // namespace klipta
