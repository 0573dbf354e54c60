#pragma once

#include <QPointer>

#include "preview/PreviewWindowLayoutController.h"
#include "ui/GlassPanel.h"

namespace klipta {

class CapturePreviewView;
class PreviewEditorSession;

// The frameless window of one preview: a glass panel with rounded corners
// that hosts the preview view, resized from its edges through the window
// manager, and that tells its session when it closes, loses the focus or
// starts being resized.
class PreviewWindow final : public GlassPanel, public PreviewLayoutWindow {
    Q_OBJECT

public:
    static constexpr qreal kCornerRadius = 16;

    explicit PreviewWindow(PreviewEditorSession* session);
    ~PreviewWindow() override;

    CapturePreviewView* view() const { return view_; }
    // After closing the session no longer hears from its window.
    void detachSession();
    // Lets the content of a closed session go (the window is hidden), so that
    // the window can be kept for another session; the view stays, empty.
    void releaseContent();
    // Hosts `session` in a window that released its former content, in the
    // view it kept.
    void attachSession(PreviewEditorSession* session);
    // A window kept for another preview is hidden when the window manager
    // closes it: a close would destroy its native window and backing store.
    void setHidesOnClose(bool hides) { hidesOnClose_ = hides; }

    // --- PreviewLayoutWindow ---------------------------------------------
    QRectF frame() const override;
    void setFrame(const QRectF& frame) override;
    std::optional<QRectF> visibleFrame() const override;
    void setMinimumSize(const QSizeF& size) override;
    using QWidget::setMinimumSize;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class ResizeGrip;

    void startResize(Qt::Edges edges);
    void placeGrips();

    QPointer<PreviewEditorSession> session_;
    CapturePreviewView* view_ = nullptr;
    QList<ResizeGrip*> grips_;
    bool hidesOnClose_ = false;
};

}  // namespace klipta
