#pragma once

#include <variant>

#include <QList>

#include "annotation/AnnotationTypes.h"

namespace klipta {

// One undoable change of the annotation document.
namespace history {

struct Append {
    AnnotationStroke stroke;
    bool operator==(const Append&) const = default;
};
struct Clear {
    QList<AnnotationStroke> before;
    bool operator==(const Clear&) const = default;
};
struct Replace {
    AnnotationStroke before;
    AnnotationStroke after;
    bool operator==(const Replace&) const = default;
};
struct ReplaceAll {
    QList<AnnotationStroke> before;
    QList<AnnotationStroke> after;
    bool operator==(const ReplaceAll&) const = default;
};
struct Remove {
    AnnotationStroke stroke;
    qsizetype index = 0;
    bool operator==(const Remove&) const = default;
};

}  // namespace history

using AnnotationHistoryEntry = std::variant<history::Append, history::Clear, history::Replace,
                                            history::ReplaceAll, history::Remove>;

// The kind of the last document change, read with the revision by the
// background preview renderer.
enum class AnnotationDocumentChange {
    // Exactly one annotation was appended at the end since the last revision.
    Append,
    // Any other edit: undo, redo, clearing, restyling, text edits.
    History,
    // The document was emptied with its history, or every annotation moved.
    Reset
};

}  // namespace klipta
