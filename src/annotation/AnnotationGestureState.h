#pragma once

#include <optional>

#include <QObject>

#include "annotation/AnnotationTypes.h"

namespace klipta {

// The input in progress: the stroke being drawn and the pending text edit.
// Views that draw a growing stroke follow this object: it notifies on every
// assignment, while the store itself only tells when input starts or ends.
class AnnotationGestureState final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const std::optional<AnnotationStroke>& stroke() const { return stroke_; }
    void setStroke(std::optional<AnnotationStroke> stroke);

    const std::optional<AnnotationTextTransaction>& textTransaction() const {
        return textTransaction_;
    }
    void setTextTransaction(std::optional<AnnotationTextTransaction> transaction);

Q_SIGNALS:
    void strokeChanged();
    void textTransactionChanged();

private:
    std::optional<AnnotationStroke> stroke_;
    std::optional<AnnotationTextTransaction> textTransaction_;
};

}  // namespace klipta
