#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <QFileDialog>
#include <QFuture>
#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <QSize>
#include <QSizeF>

#include "annotation/AnnotationStore.h"
#include "annotation/PreviewRenderController.h"
#include "canvas/AnnotationEditingPhase.h"
#include "capture/CaptureComposition.h"
#include "core/Scheduler.h"
#include "imageio/ScreenshotClipboard.h"
#include "preview/PreviewSessionServices.h"
#include "preview/PreviewWindowLayoutController.h"
#include "smartselection/interface/SpotlightCandidateSource.h"
#include "ui/FloatingStatusToast.h"

class QWidget;

namespace klipta {

class CapturePreferences;
class PreviewWindow;
class PreviewWindowPresenter;
class PreviewWindowShelf;
class ScreenshotExportService;
class SettingsStore;
struct AfterCaptureExportOutcome;

// What a saved screenshot's header says, read before any of its pixels.
struct ExistingImageHeader {
    QSize pixelSize;
    // Pixels per point, from the resolution the file records.
    double scale = 1;
};

// What a preview editor session asks of the desktop around it and of the
// renderer. Each has a plain answer here, which an application or a test
// overrides where it knows better.
class PreviewEditorEnvironment {
public:
    virtual ~PreviewEditorEnvironment() = default;

    // Seconds on a monotonic clock, for the toolbar animation: the boot clock.
    virtual double now() const;
    // Draws a composition with another style; runs on a worker thread and
    // throws CaptureError when the image cannot be made: the composition's
    // own renderer.
    virtual QImage recompose(const CaptureComposition& composition,
                             const CaptureCompositionStyle& style) const;
    // The spotlight tool's candidate finder for a new session; null (here):
    // the spotlight tool offers no candidates.
    virtual smartselection::SpotlightCandidateSource* makeSpotlightSelection(QObject* parent);
    // The usable frame (the monitor without its dock panels) of the monitor
    // that holds `near`, the pointer's without a point; nothing without
    // screens. Here: the toolkit's available geometry of that screen.
    virtual std::optional<QRectF> visibleFrameNear(std::optional<QPointF> near) const;
};

// What every preview editor session shares: the application's services.
struct PreviewEditorServices {
    ScreenshotExportService* exportService = nullptr;
    // The per-tool annotation styles are kept here.
    SettingsStore* defaults = nullptr;
    // Banner time, restyle debounce and toolbar animation steps.
    Scheduler* scheduler = nullptr;
    // Null: windows are simply shown and hidden.
    PreviewWindowPresenter* presenter = nullptr;
    // Shared with the renders on workers, which may outlive the session;
    // null: the environment's plain answers.
    std::shared_ptr<PreviewEditorEnvironment> environment;
    // Where a closed preview's window waits for the next preview; null: every
    // preview makes its own window and destroys it when it closes.
    PreviewWindowShelf* windowShelf = nullptr;
    // The settings an open preview follows (the smart-selection switch);
    // null: it keeps what its behaviour said when it was made.
    CapturePreferences* preferences = nullptr;
};

// The model and controller of one preview/editor window: the full-resolution
// image and its composition recipe, the annotation document with its
// renderer, the window and its layout controller, the after-capture copy and
// save, the explicit exports, restyling and zoom. The window's view observes
// it through changed() and calls its operations. Main thread only.
//
// The annotation canvas is locked whenever the session is not editing, the
// window is animating for the toolbar or a restyling runs. The session tears
// itself down exactly once (finishClosing) and then emits finished().
class PreviewEditorSession final : public PreviewSession {
    Q_OBJECT

public:
    enum class OperationPhase { editing, choosingSaveLocation, exporting, closed };

    // The longer side of the bitmap the window shows, whatever the capture's size.
    static constexpr int kPreviewMaxPixelDimension = 12000;
    static constexpr std::chrono::milliseconds kBannerDuration{1800};
    static constexpr std::chrono::milliseconds kRestyleDebounce{35};

    PreviewEditorSession(const CaptureResult& result, std::optional<QPointF> anchor,
                         PreviewEditorBehavior behavior, const PreviewEditorServices& services);
    // A session for the saved screenshot at `path`, read once it is
    // presented: its window opens, with the progress indicator in place of
    // the picture, as soon as the file's header is read, and shows the
    // picture once decoded. A file that cannot be read shows no picture: the
    // session reports it through errorOccurred() and closes.
    static std::unique_ptr<PreviewEditorSession> openingSavedScreenshot(
        const QString& path, std::optional<QPointF> anchor, PreviewEditorBehavior behavior,
        const PreviewEditorServices& services);
    ~PreviewEditorSession() override;

    // --- PreviewSession ----------------------------------------------------
    void present(bool initialAnnotationEnabled, bool runAfterCaptureActions,
                 const std::optional<CaptureFallbackReason>& fallbackReason) override;
    void finishClosing(bool closeWindow) override;

    // --- AnnotationEditingPhase --------------------------------------------
    bool isEditing() const override { return phase_ == OperationPhase::editing; }

    // --- What the view shows -------------------------------------------------
    // A saved screenshot is being read: no picture yet.
    bool isLoading() const { return loading_; }
    // The bitmap shown (longer side at most 12,000 pixels); null until
    // presented and after closing.
    const QImage& preview() const { return preview_; }
    QSize pixelSize() const { return pixelSize_; }
    double scaleFactor() const { return scaleFactor_; }
    QSizeF logicalSize() const;
    const std::optional<StatusBannerMessage>& statusBanner() const { return statusBanner_; }
    // The user closes the banner that stays (a transient one leaves anyway).
    void dismissStatusBanner();
    OperationPhase operationPhase() const { return phase_; }
    bool actualSizeMode() const { return actualSizeMode_; }
    const QString& exportFormatLabel() const { return exportFormatLabel_; }
    const std::optional<CaptureCompositionStyle>& compositionStyle() const {
        return compositionStyle_;
    }
    const std::optional<CaptureCompositionStyle>& appliedCompositionStyle() const {
        return appliedStyle_;
    }
    bool isComposing() const { return isComposing_; }
    const std::shared_ptr<const CaptureComposition>& composition() const { return composition_; }
    const QImage& image() const { return image_; }
    bool canExport() const { return !image_.isNull() && phase_ == OperationPhase::editing; }
    const PreviewEditorBehavior& behavior() const { return behavior_; }
    // The smart-selection switch, the one part of the behaviour that follows
    // the settings while the preview is open: off takes the spotlight tool
    // away (the pen takes its place, as when a preview opens with it off).
    void setEnableSmartSelection(bool enabled);
    // The usable frame of the monitor that holds `near` (see the services).
    std::optional<QRectF> visibleFrameNear(std::optional<QPointF> near) const;

    AnnotationStore& annotations() const { return *annotations_; }
    PreviewRenderController& rendering() const { return *rendering_; }
    smartselection::SpotlightCandidateSource* spotlightSelection() const {
        return spotlightSelection_;
    }
    PreviewWindowLayoutController& windowLayout() const { return *windowLayout_; }
    QWidget* window() const;
    QFileDialog* savePanel() const { return savePanel_.data(); }

    // --- Tools, restyling and zoom -----------------------------------------
    QList<AnnotationToolKind> availableAnnotationTools() const;
    void toggleAnnotationTool(AnnotationToolKind tool);
    void setAnnotationEnabled(bool enabled);
    void setCompositionStyle(const CaptureCompositionStyle& requested);
    void toggleZoom();
    void confirmTextFromCanvasBackground();

    // --- Exports -------------------------------------------------------------
    void copyToClipboard();
    void save();
    void saveAs();
    // Escape: cancels the save panel, else drops the input in progress, else
    // (editing, nothing in progress) closes the preview.
    void handleEscape();
    // The view's retake: closes without handing the focus back, then asks the
    // coordinator for a new capture.
    void retake();

    // --- The window's reactions ----------------------------------------------
    void windowWillStartLiveResize();
    void windowDidResignKey();
    void windowWillClose();

    // --- Pure helpers ----------------------------------------------------------
    // The window size for a capture of `pixelSize` at `scale` on a usable
    // area (1440 × 900 without a screen).
    static QSize preferredWindowSize(const QSize& pixelSize, double scale,
                                     std::optional<QSizeF> visibleSize);
    // The image itself when its longer side is within `maxPixelDimension`,
    // else a smoothly scaled copy.
    static QImage makePreviewBitmap(const QImage& image, int maxPixelDimension);
    // Pixels per point of a saved file from its horizontal resolution in dots
    // per inch: 1 when it records none (or nothing positive).
    static double scaleForResolution(std::optional<double> dotsPerInch);
    // Reads a saved screenshot; throws CaptureError "无法打开截图文件。" for
    // anything but a regular file holding a whole picture within the shared
    // pixel limit.
    static CaptureResult readExistingImage(const QString& path);
    // The same off the GUI thread, in two steps on one worker: the header
    // (size and scale) as soon as it is read, then the picture. Both futures
    // hold that CaptureError when the header fails; a cancelled `image` is
    // not decoded.
    struct SavedScreenshotRead {
        QFuture<ExistingImageHeader> header;
        QFuture<CaptureResult> image;
    };
    static SavedScreenshotRead readSavedScreenshot(const QString& path);
    // What the user is told of a saved screenshot that cannot be opened:
    // "无法打开截图文件。" with the file's name.
    static QString unreadableFileMessage(const QString& path);

Q_SIGNALS:
    // Any property the view shows may have changed.
    void changed();
    // The newest restyling ended (applied, failed or dropped by closing).
    void compositionFinished();

private:
    struct PendingRecomposition {
        quint64 generation = 0;
        CaptureCompositionStyle style;
    };
    struct Recomposed {
        QImage image;
        QImage preview;
        std::optional<QString> error;
    };
    struct ExportSnapshot {
        QImage image;
        double scale = 1;
        QList<AnnotationStroke> strokes;
        SaveImageFormat format = SaveImageFormat::png;
        quint64 revision = 0;
    };
    enum class ExportOutcome { copied, saved, stale };
    struct ExportDestination {
        enum class Kind { clipboard, file, defaultDirectory } kind = Kind::defaultDirectory;
        std::optional<ScreenshotClipboard::Request> request;
        QString path;
    };

    void setPhase(OperationPhase phase);
    void updateInteractionLock();
    void preparePreview();
    void showPreview(bool initialAnnotationEnabled);
    void startReadingSavedScreenshot();
    void savedScreenshotHeaderRead(const ExistingImageHeader& header);
    void savedScreenshotRead(const CaptureResult& result);
    void savedScreenshotUnreadable(const std::exception_ptr& error);
    void showStatusBanner(const QString& text, StatusBannerKind kind);
    void showLastingStatusBanner(const QString& text, StatusBannerKind kind);
    // Closes a session without a window, unless its image is incomplete.
    void closeUnlessIncomplete();
    void runAfterCapture(std::optional<ScreenshotClipboard::Request> request);
    void keepFailedCapture(const AfterCaptureExportOutcome& outcome);
    bool settleInput();
    void syncSpotlightSelection();

    void startRecomposition(PendingRecomposition request);
    void recompositionFinished(quint64 generation, const CaptureCompositionStyle& style,
                               Recomposed result);

    void whenCompositionReady(std::function<void()> action);
    std::optional<ExportSnapshot> makeExportSnapshot();
    void runExport(const ExportSnapshot& snapshot, const ExportDestination& destination);
    void exportFinished(std::optional<ExportOutcome> outcome, const std::optional<QString>& error);
    void showSaveDialog();
    void completeSaveSelection(std::optional<QString> path);

    PreviewEditorServices services_;
    PreviewEditorBehavior behavior_;
    std::optional<QPointF> anchor_;

    QImage preview_;
    QSize pixelSize_;
    double scaleFactor_ = 2;
    std::optional<StatusBannerMessage> statusBanner_;
    // The banner that stays until the user closes it; a transient banner
    // shows over it for a while.
    std::optional<StatusBannerMessage> lastingBanner_;
    // Why the image is not the whole content, when it is not.
    std::optional<QString> incompleteNotice_;
    OperationPhase phase_ = OperationPhase::editing;
    bool actualSizeMode_ = false;
    QString exportFormatLabel_ = QStringLiteral("PNG");
    std::optional<CaptureCompositionStyle> compositionStyle_;
    bool isComposing_ = false;

    AnnotationStore* annotations_ = nullptr;
    PreviewRenderController* rendering_ = nullptr;
    smartselection::SpotlightCandidateSource* spotlightSelection_ = nullptr;
    PreviewWindowLayoutController* windowLayout_ = nullptr;

    // The saved screenshot this session opens; empty for a capture.
    QString savedScreenshotPath_;
    bool loading_ = false;
    QFuture<CaptureResult> savedScreenshotImage_;

    QPointer<PreviewWindow> window_;
    bool hasPresented_ = false;
    bool initialAnnotationEnabled_ = false;
    QPointer<QFileDialog> savePanel_;
    std::optional<ExportSnapshot> pendingSaveSnapshot_;
    std::optional<Scheduler::Token> bannerTask_;
    // The wait for a running restyling before an export.
    QMetaObject::Connection exportPreparation_;

    QImage image_;
    std::shared_ptr<const CaptureComposition> composition_;
    std::optional<CaptureCompositionStyle> appliedStyle_;
    // The debounce of the newest request, the one render running and the
    // newest request waiting for it: never more than one render at a time.
    std::optional<Scheduler::Token> compositionDebounce_;
    bool recompositionRunning_ = false;
    std::optional<PendingRecomposition> waitingRecomposition_;
    quint64 compositionGeneration_ = 0;
};

}  // namespace klipta
