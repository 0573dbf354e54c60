#pragma once

#include <optional>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include "annotation/AnnotationGestureState.h"
#include "annotation/AnnotationHistory.h"
#include "annotation/AnnotationTypes.h"

namespace klipta {

class SettingsStore;

// The annotation document and tool state of one preview: the strokes, the
// per-tool styles kept in the settings, the gestures that make strokes, text
// and spotlights, and a bounded undo history. Main thread only.
//
// Every document change records its history entry, advances `revision` and
// sets `lastChange` before `strokes` is published, so observers of
// strokesChanged() already see the new revision and kind.
class AnnotationStore final : public QObject {
    Q_OBJECT

public:
    // The message shown while a text cannot be kept inside the image.
    static QString textDoesNotFitMessage();

    AnnotationStore(SettingsStore& defaults, int historyLimit, QObject* parent = nullptr);
    ~AnnotationStore() override;

    SettingsStore& defaults() const { return defaults_; }
    int historyLimit() const { return historyLimit_; }
    AnnotationGestureState& gesture() const { return *gesture_; }

    // --- Mode and styles -------------------------------------------------
    bool isInteractionLocked() const { return isInteractionLocked_; }
    void setInteractionLocked(bool locked);
    bool isEnabled() const { return isEnabled_; }
    void setEnabled(bool enabled);

    AnnotationToolKind tool() const { return tool_; }
    void setTool(AnnotationToolKind tool);
    AnnotationColor color() const { return color_; }
    void setColor(AnnotationColor color);
    // Fraction 0 ... 1 of the current tool's width range.
    double strokeSize() const { return strokeSize_; }
    void setStrokeSize(double size);
    double textFontSize() const { return textFontSize_; }
    void setTextFontSize(double size);
    MosaicStyle mosaicStyle() const { return mosaicStyle_; }
    void setMosaicStyle(MosaicStyle style);
    double mosaicIntensity() const { return mosaicIntensity_; }
    void setMosaicIntensity(double intensity);
    double spotlightZoomScale() const { return spotlightZoomScale_; }
    void setSpotlightZoomScale(double zoom);
    double spotlightDimAlpha() const { return spotlightDimAlpha_; }
    void setSpotlightDimAlpha(double alpha);

    // The width in logical points a new annotation of the current tool gets.
    double currentLineWidth() const;
    QString lineWidthLabel() const;
    QString mosaicIntensityLabel() const;
    QString spotlightDimLabel() const;

    // --- Document and history --------------------------------------------
    const QList<AnnotationStroke>& strokes() const { return strokes_; }
    quint64 revision() const { return revision_; }
    AnnotationDocumentChange lastChange() const { return lastChange_; }
    const QList<AnnotationHistoryEntry>& undoHistory() const { return undoHistory_; }
    const QList<AnnotationHistoryEntry>& redoHistory() const { return redoHistory_; }

    void undo();
    void redo();
    void clearAll();
    // The preview is closing: empties the document and its history (not undoable).
    void resetSession();

    // --- Strokes and spotlights ------------------------------------------
    const std::optional<AnnotationStroke>& activeStroke() const { return gesture_->stroke(); }
    void setActiveStroke(std::optional<AnnotationStroke> stroke);
    bool hasActiveInput() const;

    void beginStroke(const QPointF& point, bool straightLine, bool onDarkBackground);
    void updateStroke(const QPointF& point, bool straightLine, bool forceEndpoint);
    void updateActiveStraightMode(bool straight);
    void commitStroke();
    void cancelCurrentInput();
    void commitSpotlight(const QRectF& rect, const smartselection::Corners& corners,
                         std::optional<double> zoomScale = std::nullopt,
                         std::optional<double> dimAlpha = std::nullopt);
    // Slider drags of the spotlight zoom or dimming become one undoable edit.
    void beginSpotlightStyleTransaction();
    void commitSpotlightStyleTransaction();
    bool isSpotlightStyleEditOpen() const { return spotlightStyleSnapshot_.has_value(); }
    // Moves every annotation and every history entry right and down by d
    // (after the image was recomposed with another padding). Not undoable.
    void translateCanvas(double d);

    // --- Text ------------------------------------------------------------
    std::optional<QUuid> selectedTextID() const { return selectedTextID_; }
    std::optional<QUuid> editingTextID() const { return editingTextID_; }
    std::optional<QString> textLayoutError() const { return textLayoutError_; }
    bool isLoadingTextStyle() const { return isLoadingTextStyle_; }
    std::optional<QSizeF> textCanvasSize() const { return textCanvasSize_; }

    // The live in-place editor, held weakly: `lifetime` is the QObject whose
    // destruction ends it (normally the editor itself).
    void setTextInputClient(AnnotationTextInputClient* client, QObject* lifetime);
    AnnotationTextInputClient* textInputClient() const;

    std::optional<QUuid> textID(const QPointF& point) const;
    void beginText(const QPointF& point, const QSizeF& canvasSize);
    void beginTextEditing(const QUuid& id, const QSizeF& canvasSize);
    void beginTextMove(const QUuid& id, const QPointF& point);
    void updateText(const QString& string);
    void moveText(const QPointF& point, const QSizeF& canvasSize);
    // False when the pending text cannot be kept inside the image (it stays
    // in its editor) or the store is locked with a text pending.
    bool commitTextTransaction();
    void deleteSelectedText();

Q_SIGNALS:
    // Something observers of the whole store care about changed: any of the
    // properties below, or input began or ended.
    void changed();
    void isInteractionLockedChanged();
    void isEnabledChanged();
    void toolChanged();
    void colorChanged();
    void strokeSizeChanged();
    void textFontSizeChanged();
    void mosaicStyleChanged();
    void mosaicIntensityChanged();
    void spotlightZoomScaleChanged();
    void spotlightDimAlphaChanged();
    void selectedTextIDChanged();
    void editingTextIDChanged();
    void textLayoutErrorChanged();
    void strokesChanged();

private:
    void record(AnnotationHistoryEntry entry);
    void publishStrokes(QList<AnnotationStroke> strokes, AnnotationDocumentChange change);
    void applySpotlightStyle();
    void writeSpotlightSettings();
    void dropActiveStroke();

    void setTextTransaction(std::optional<AnnotationTextTransaction> transaction);
    std::optional<AnnotationStroke> fittedText(const AnnotationStroke& stroke,
                                               std::optional<QPointF> preferredOrigin);
    void removeText(const QUuid& id);
    void applyTextStyle();
    void loadTextStyle(const AnnotationStroke& stroke);
    void setSelectedTextID(std::optional<QUuid> id);
    void setEditingTextID(std::optional<QUuid> id);
    void setTextLayoutError(std::optional<QString> message);
    qsizetype indexOf(const QUuid& id, bool textOnly) const;

    AnnotationColor savedColor(AnnotationToolKind tool) const;
    double savedStrokeSize(AnnotationToolKind tool) const;

    SettingsStore& defaults_;
    int historyLimit_;
    AnnotationGestureState* gesture_;
    bool isInteractionLocked_ = false;
    bool isEnabled_ = false;
    AnnotationToolKind tool_ = AnnotationToolKind::Pen;
    AnnotationColor color_ = AnnotationColor::Red;
    double strokeSize_ = 0;
    double textFontSize_ = 24;
    MosaicStyle mosaicStyle_ = MosaicStyle::Pixelate;
    double mosaicIntensity_ = 12;
    double spotlightZoomScale_ = 1.08;
    double spotlightDimAlpha_ = 0.48;
    std::optional<QUuid> selectedTextID_;
    std::optional<QUuid> editingTextID_;
    AnnotationTextInputClient* textInputClient_ = nullptr;
    QPointer<QObject> textInputClientLifetime_;
    bool isLoadingTextStyle_ = false;
    std::optional<QSizeF> textCanvasSize_;
    std::optional<QList<AnnotationStroke>> spotlightStyleSnapshot_;
    std::optional<QString> textLayoutError_;
    QList<AnnotationStroke> strokes_;
    quint64 revision_ = 0;
    AnnotationDocumentChange lastChange_ = AnnotationDocumentChange::Reset;
    QList<AnnotationHistoryEntry> undoHistory_;
    QList<AnnotationHistoryEntry> redoHistory_;
};

}  // namespace klipta
