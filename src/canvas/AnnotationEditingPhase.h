#pragma once

#include <QObject>

namespace klipta {

// Whether the preview that hosts the annotation toolbar is in its editing
// phase (not choosing a save location, exporting or closed). The preview
// session implements it; the toolbar is disabled outside editing and its
// history buttons ask again at the moment of the click.
class AnnotationEditingPhase : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isEditing() const = 0;

Q_SIGNALS:
    // Emitted whenever isEditing() may have changed.
    void editingChanged();
};

}  // namespace klipta
