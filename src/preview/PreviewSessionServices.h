#pragma once

// What the application coordinator asks of the preview editor: a session per
// capture or saved screenshot. PreviewEditorSession and
// PreviewEditorSessionFactory are the editor's; coordinator tests fake them.

#include <memory>
#include <optional>

#include <QPointF>
#include <QSize>
#include <QString>

#include "canvas/AnnotationEditingPhase.h"
#include "core/CaptureTypes.h"

namespace klipta {

// How one preview behaves, filled from the settings for every preview.
struct PreviewEditorBehavior {
    QString saveDirectoryPath;
    SaveImageFormat saveFormat = SaveImageFormat::png;
    bool afterCaptureShowPreview = true;
    bool afterCaptureCopy = false;
    bool afterCaptureSave = false;
    bool autoCloseAfterCopy = false;
    bool enableSmartSelection = false;

    friend bool operator==(const PreviewEditorBehavior&, const PreviewEditorBehavior&) = default;
};

// What the coordinator holds of one preview editor session. A session is
// the annotation canvas's editing phase too: its tool bar and canvas follow
// whether it edits. What it asks of the coordinator comes out as signals.
class PreviewSession : public AnnotationEditingPhase {
    Q_OBJECT

public:
    using AnnotationEditingPhase::AnnotationEditingPhase;
    ~PreviewSession() override = default;

    // Shows the preview window (unless the after-capture actions run with the
    // preview off), runs the after-capture copy and save, and closes itself
    // at once when preview, copy and save are all off. Does nothing when
    // closed, already presented or without an image.
    virtual void present(bool initialAnnotationEnabled, bool runAfterCaptureActions,
                         const std::optional<CaptureFallbackReason>& fallbackReason) = 0;
    // Idempotent: closes the session (and its window when asked) and emits
    // finished() exactly once.
    virtual void finishClosing(bool closeWindow) = 0;

Q_SIGNALS:
    // The preview's retake: the session has finished and a new capture is
    // asked for.
    void retakeRequested();
    // A failed copy or save, with its message for the user.
    void errorOccurred(const QString& message);
    void finished();
    // A session opened on a saved screenshot shows its picture now; until
    // then its window (if any yet) shows that the file is being read.
    void imageLoaded();
    // A session that was to work without a window opened one after all: its
    // after-capture save or copy failed and nothing else kept the capture,
    // so it is shown where it can still be saved or copied.
    void windowShownAfterAll();
};

class PreviewSessionFactory {
public:
    virtual ~PreviewSessionFactory() = default;

    // Builds a session without showing anything. `anchor` is the point the
    // preview is placed near (global coordinates, top-left origin).
    virtual std::unique_ptr<PreviewSession> makeSession(const CaptureResult& result,
                                                        std::optional<QPointF> anchor,
                                                        const PreviewEditorBehavior& behavior) = 0;

    // Builds a session for the saved screenshot at `path` without showing
    // anything. Presented, it reads the file off the main thread as a result
    // with the strategy `existingFile`: its window opens as soon as the
    // file's header is read and shows the picture once decoded
    // (imageLoaded()). A file that cannot be read as an image is reported
    // through errorOccurred() ("无法打开截图文件。" with the file's name),
    // and the session closes.
    virtual std::unique_ptr<PreviewSession> makeSavedScreenshotSession(
        const QString& path, std::optional<QPointF> anchor,
        const PreviewEditorBehavior& behavior) = 0;

    // Readies, off the calling thread, the encoding of a capture of up to
    // `size` that a session will save or copy as soon as it is presented,
    // so that the encoding finds its threads and memory in place.
    virtual void prepareEncoding(QSize size) = 0;
};

}  // namespace klipta
