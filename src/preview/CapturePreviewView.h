#pragma once

#include <optional>

#include <QList>
#include <QPointer>
#include <QWidget>

#include "annotation/AnnotationTypes.h"
#include "ui/FloatingStatusToast.h"

class QLabel;
class QScrollArea;
class QShortcut;

namespace klipta {

class ActivityIndicator;
class AnnotationCanvasView;
class AnnotationToolBar;
class FloatingStatusToast;
class PanelFooter;
class PanelPrimaryCopyButton;
class PanelTopBarIconButton;
class PreviewAppearancePopover;
class PreviewEditorSession;
class PreviewFooterBar;
class ScreenshotPreviewLayout;
class WindowDragArea;

// The whole content of a preview window: the top bar (close, title, tool
// buttons, appearance, retake, save, copy), the annotation toolbar sliding in
// while annotation is on, the capture on a scrollable annotation canvas and
// the footer, with the session's status banner as a toast and the window's
// keyboard commands. It keeps almost no state: every control shows the
// session (or what it owns) and every action calls the session. sync() is
// idempotent and follows every change the session and its store announce.
//
// A kept window keeps its view for the next session (setSession): the frame
// of controls stays, while every part that holds something of a session
// (the canvas with its picture and input, the annotation toolbar, the
// footer's texts, the appearance popover, the toast) is made anew for it.
class CapturePreviewView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kTopBarHeight = 46;
    static constexpr int kFooterHeight = 36;
    static constexpr int kToolbarSlotHeight = 50;

    CapturePreviewView(PreviewEditorSession* session, QWidget* parent = nullptr);
    ~CapturePreviewView() override;

    void sync();
    // Shows `session` from now on, as a view made for it would; null lets
    // the last session's content go (the view then shows nothing).
    void setSession(PreviewEditorSession* session);

    // --- State and parts, for the session's window and for tests ----------
    bool showsAppearance() const { return showsAppearance_; }
    void setShowsAppearance(bool shows);
    const std::optional<QString>& hoveredTool() const { return hoveredTool_; }
    void setHoveredTool(std::optional<QString> key) { hoveredTool_ = std::move(key); }
    // A text is being typed in the in-place editor (not moved).
    bool isTypingText() const;

    QList<PanelTopBarIconButton*> toolButtons() const { return toolButtons_; }
    PanelTopBarIconButton* appearanceButton() const { return appearanceButton_; }
    PanelTopBarIconButton* retakeButton() const { return retakeButton_; }
    PanelTopBarIconButton* saveButton() const { return saveButton_; }
    PanelPrimaryCopyButton* copyButton() const { return copyButton_; }
    QWidget* closeButton() const { return closeButton_; }
    AnnotationToolBar* toolBar() const { return toolBar_; }
    QWidget* toolbarSlot() const { return toolbarSlot_; }
    AnnotationCanvasView* canvas() const { return canvas_; }
    QScrollArea* scrollArea() const { return scrollArea_; }
    // Turns where the picture goes while a saved screenshot is being read.
    ActivityIndicator* loadingIndicator() const { return loadingIndicator_; }
    QList<QWidget*> whitespaceBands() const { return bands_; }
    PreviewFooterBar* footerBar() const { return footerBar_; }
    FloatingStatusToast* toast() const { return toast_; }
    PreviewAppearancePopover* appearancePopover() const { return popover_; }
    // The keyboard commands behind the panel, by their keys ("Ctrl+E", "Esc", …).
    QShortcut* command(const QString& keys) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildTopBar();
    void buildContent();
    void buildCommands();
    // The parts that hold something of the session, and what the view
    // remembers of it.
    void buildSessionParts();
    void dropSessionParts();
    void rebuildToolButtons();
    void scheduleSync();
    void relayout();
    void syncCommands();
    void toggleAppearance();
    void escape();

    QPointer<PreviewEditorSession> session_;
    std::optional<QString> hoveredTool_;
    bool showsAppearance_ = false;
    bool syncScheduled_ = false;
    bool wasEditing_ = true;
    bool lastActualSize_ = false;
    QList<AnnotationToolKind> builtTools_;

    QWidget* topBar_ = nullptr;
    QWidget* closeButton_ = nullptr;
    QWidget* toolButtonRow_ = nullptr;
    QList<PanelTopBarIconButton*> toolButtons_;
    PanelTopBarIconButton* appearanceButton_ = nullptr;
    PanelTopBarIconButton* retakeButton_ = nullptr;
    PanelTopBarIconButton* saveButton_ = nullptr;
    PanelPrimaryCopyButton* copyButton_ = nullptr;
    QShortcut* copyShortcut_ = nullptr;

    QWidget* toolbarSlot_ = nullptr;
    AnnotationToolBar* toolBar_ = nullptr;
    QScrollArea* scrollArea_ = nullptr;
    QWidget* canvasHost_ = nullptr;
    AnnotationCanvasView* canvas_ = nullptr;
    ActivityIndicator* loadingIndicator_ = nullptr;
    QList<QWidget*> bands_;
    PanelFooter* footer_ = nullptr;
    PreviewFooterBar* footerBar_ = nullptr;
    FloatingStatusToast* toast_ = nullptr;
    PreviewAppearancePopover* popover_ = nullptr;
    QList<QPair<QString, QShortcut*>> commands_;
    QList<QMetaObject::Connection> subscriptions_;

    // What the canvas was last given, so a sync does not reset it needlessly.
    qint64 shownImageKey_ = 0;
    QSizeF shownLogicalSize_;
    double canvasDisplayScale_ = 1;
    std::optional<StatusBannerMessage> shownBanner_;
    bool canToggleZoom_ = false;
};

}  // namespace klipta
