#pragma once

#include <optional>

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "annotation/AnnotationStore.h"
#include "canvas/AnnotationEditingPhase.h"

class QComboBox;
class QHBoxLayout;

namespace klipta {

class AnnotationCompactSlider;
class AnnotationStrokeSlider;
class ToolbarHistoryButton;
class ToolbarStyleButton;
class ToolbarSwatchButton;

// The capsule of the preview editor that holds the style controls of the
// current annotation tool and the undo, redo and clear buttons. It keeps no
// document state: every control reads the store and writes it, and the bar
// follows every change the store announces at once. Outside the editing
// phase the whole bar is disabled, and the history buttons ask the phase
// again when clicked. The tool itself is chosen elsewhere (the editor's top
// bar), as are the keyboard commands its help texts name.
class AnnotationToolBar final : public QWidget {
    Q_OBJECT

public:
    // Both are held weakly; the preview editor owns them.
    AnnotationToolBar(AnnotationEditingPhase* session, AnnotationStore* annotations,
                      QWidget* parent = nullptr);
    ~AnnotationToolBar() override;

    // The identifier of the toolbar button under the pointer ("undo",
    // "color-red", "mosaic-blur"), if any.
    std::optional<QString> hoveredTool() const { return hoveredTool_; }

    // Brings every control in line with the store and the session.
    void sync();

    // --- The controls, for the preview editor's layout and for tests -----
    QList<ToolbarSwatchButton*> swatches() const { return swatches_; }
    QList<ToolbarStyleButton*> mosaicStyleButtons() const { return styleButtons_; }
    AnnotationStrokeSlider* strokeSlider() const { return strokeSlider_; }
    AnnotationCompactSlider* mosaicIntensitySlider() const { return intensitySlider_; }
    AnnotationCompactSlider* zoomSlider() const { return zoomSlider_; }
    AnnotationCompactSlider* dimSlider() const { return dimSlider_; }
    QComboBox* fontSizeMenu() const { return fontSizeMenu_; }
    ToolbarHistoryButton* undoButton() const { return undoButton_; }
    ToolbarHistoryButton* redoButton() const { return redoButton_; }
    ToolbarHistoryButton* clearButton() const { return clearButton_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void scheduleSync();
    void rebuildToolControls();
    QWidget* makeSwatches();
    QWidget* makeStrokeSlider();
    QWidget* makeFontSizeMenu();
    QWidget* makeMosaicStylePicker();
    QWidget* makeMosaicIntensitySlider();
    AnnotationCompactSlider* makeSpotlightSlider(bool zoom);
    QWidget* makeDivider();
    void hoverChanged(const QString& id, bool inside);
    void runHistoryAction(void (AnnotationStore::*action)());
    QColor hoverFill() const;

    QPointer<AnnotationEditingPhase> session_;
    QPointer<AnnotationStore> annotations_;
    std::optional<QString> hoveredTool_;
    std::optional<AnnotationToolKind> builtFor_;
    bool syncScheduled_ = false;

    QHBoxLayout* layout_ = nullptr;
    QWidget* toolControls_ = nullptr;
    QList<ToolbarSwatchButton*> swatches_;
    QList<AnnotationColor> swatchColors_;
    QList<ToolbarStyleButton*> styleButtons_;
    AnnotationStrokeSlider* strokeSlider_ = nullptr;
    AnnotationCompactSlider* intensitySlider_ = nullptr;
    AnnotationCompactSlider* zoomSlider_ = nullptr;
    AnnotationCompactSlider* dimSlider_ = nullptr;
    QComboBox* fontSizeMenu_ = nullptr;
    ToolbarHistoryButton* undoButton_ = nullptr;
    ToolbarHistoryButton* redoButton_ = nullptr;
    ToolbarHistoryButton* clearButton_ = nullptr;
};

}  // namespace klipta
