#pragma once

#include <optional>

#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace klipta {

class ActivityIndicator;
class CapturePreviewView;
class PreviewEditorSession;
class PreviewZoomButton;

// The footer row of the preview window: the pixel dimensions, a hint for
// the current annotation tool (or the text-layout error), the format a save
// would produce and the zoom level, which is also the zoom switch. Of the
// row with the hint and the row without it, the first that fits is shown.
class PreviewFooterBar final : public QWidget {
    Q_OBJECT

public:
    PreviewFooterBar(PreviewEditorSession* session, CapturePreviewView* view,
                     QWidget* parent = nullptr);

    // The zoom as the content area computed it.
    void setZoom(int percent, bool canToggleZoom);
    void sync();

    // "2880 × 1800 px · 2x"; empty without pixels.
    static QString dimensionsLabel(const QSize& pixelSize, double scaleFactor);
    // The hint for the store's state: key and title, or nothing.
    struct Hint {
        QString key;
        QString title;
        friend bool operator==(const Hint&, const Hint&) = default;
    };

    // --- What is shown, for tests -----------------------------------------
    QString dimensionsText() const;
    // The shown hint's key and title; nothing when the slot holds no key hint.
    std::optional<Hint> shownHint() const;
    // The shown error text (red), if any.
    std::optional<QString> shownError() const;
    bool showsDetectionProgress() const;
    // The small progress indicator beside "识别卡片中…", while it shows.
    ActivityIndicator* detectionIndicator() const;
    QString formatBadgeText() const;
    QString zoomText() const;
    QString zoomHelp() const;
    bool zoomIsButton() const;
    PreviewZoomButton* zoomButton() const { return zoomButton_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class SlotKind { none, error, keyHint, detecting };
    void rebuildHintSlot();
    void chooseVariant();

    QPointer<PreviewEditorSession> session_;
    CapturePreviewView* view_;
    int zoomPercent_ = 100;
    bool canToggleZoom_ = false;

    QWidget* dimensions_ = nullptr;
    QLabel* dimensionsLabel_ = nullptr;
    QWidget* hintSlot_ = nullptr;
    QHBoxLayout* hintLayout_ = nullptr;
    SlotKind slotKind_ = SlotKind::none;
    std::optional<Hint> hint_;
    std::optional<QString> error_;
    QLabel* formatBadge_ = nullptr;
    QLabel* zoomLabel_ = nullptr;
    PreviewZoomButton* zoomButton_ = nullptr;
};

}  // namespace klipta
