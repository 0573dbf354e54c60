#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include "core/AtomicFiles.h"
#include "core/CaptureTypes.h"
#include "imageio/ScreenshotClipboard.h"

namespace klipta {

// Why an export failed: one of the service's own texts, or the file system's
// error with its code, its text saying what could not be written and where
// before the system's own ("无法写入文件 /a/b.png：Permission denied").
class ExportError {
public:
    // Implicit, so that either kind can be returned where an ExportError goes.
    ExportError(CaptureError error) : error_(std::move(error)) {}
    ExportError(FileSystemError error) : error_(std::move(error)) {}

    // The text shown to the user.
    QString errorDescription() const;
    // The errno value of a file-system error, else 0.
    int posixCode() const;

    friend bool operator==(const ExportError& a, const ExportError& b) {
        return a.errorDescription() == b.errorDescription() && a.posixCode() == b.posixCode();
    }

private:
    std::variant<CaptureError, FileSystemError> error_;
};

// A value or the error that took its place (implicitly made from either).
template <typename T>
class ExportResult {
public:
    ExportResult(T value) : result_(std::move(value)) {}
    ExportResult(ExportError error) : result_(std::move(error)) {}

    bool ok() const { return result_.index() == 0; }
    const T& value() const { return std::get<0>(result_); }
    const ExportError& error() const { return std::get<1>(result_); }

private:
    std::variant<T, ExportError> result_;
};

// What the after-capture copy and save did.
struct AfterCaptureExportOutcome {
    bool copiedOK = false;
    std::optional<ExportError> copyError;
    std::optional<QString> savedPath;  // a local file path
    std::optional<ExportError> saveError;
};

// The success value of an explicit copy.
enum class ClipboardCopyOutcome {
    copied,
    stale,  // nothing written: superseded, the clipboard changed, or the caller went away
};

// Carries out every export of a capture: the after-capture copy and save, and
// the preview's explicit copy, save to the save folder and save to a chosen
// file. Annotation rendering, encoding and file writing run on the thread
// pool; the result comes back to the main thread, where the clipboard is
// written and where the caller's liveness decides what becomes of it. Jobs
// are never cancelled: a job whose caller has gone drops its copy, keeps its
// saved file, and hands a failed save to the background error handler.
//
// Every function is called on the main thread; `done` runs there, and does
// not run when the service is destroyed first.
class ScreenshotExportService : public QObject {
    Q_OBJECT

public:
    using ErrorHandler = std::function<void(const ExportError&)>;
    // Runs on the main thread after the background work, never before.
    using CallerAlive = std::function<bool()>;
    // Draws the annotations onto a copy of the image at its pixel scale;
    // nothing when that fails. Runs on a pool thread, so it must own copies
    // of what it draws. An empty function draws nothing.
    using AnnotationRender = std::function<std::optional<QImage>(const QImage&, double scale)>;

    // Without a clipboard the system clipboard is used. Without an error
    // handler, background save errors are logged; the application passes one
    // that shows them in its error banner.
    explicit ScreenshotExportService(std::shared_ptr<ScreenshotClipboard> clipboard = {},
                                     ErrorHandler onBackgroundError = {},
                                     QObject* parent = nullptr);
    ~ScreenshotExportService() override;

    ScreenshotClipboard& clipboard() { return *clipboard_; }
    // Jobs started and not yet back on the main thread.
    int inFlightJobCount() const { return static_cast<int>(inFlightJobs_.size()); }
    // Removes the temporary files of the saves still being written and makes
    // every later write fail, for the application's last moments: a save cut
    // short then leaves no file behind. Returns how many files were removed.
    int abandonInFlightWrites();

    // The copy takes the bare capture as PNG; the save writes a new file in
    // `directoryPath` (a local folder path) in `format`. The file is written
    // before the clipboard.
    void performAfterCapture(const QImage& image, double scale, bool copy, bool save,
                             const QString& directoryPath, SaveImageFormat format,
                             CallerAlive isCallerAlive,
                             std::optional<ScreenshotClipboard::Request> clipboardRequest,
                             std::function<void(AfterCaptureExportOutcome)> done);

    void copy(const QImage& image, double scale, AnnotationRender render, CallerAlive isCallerAlive,
              std::optional<ScreenshotClipboard::Request> clipboardRequest,
              std::function<void(ExportResult<ClipboardCopyOutcome>)> done);

    // Gives the new file's path.
    void saveToDefaultDirectory(const QImage& image, double scale, AnnotationRender render,
                                const QString& directoryPath, SaveImageFormat format,
                                CallerAlive isCallerAlive,
                                std::function<void(ExportResult<QString>)> done);

    // Writes exactly `destinationPath` (a local file path), replacing a file there whole, in the
    // format its extension names ("png", "jpg", "jpeg" in any case), else in
    // `fallbackFormat`. Gives the destination back.
    void saveToExplicitPath(const QImage& image, double scale, AnnotationRender render,
                            const QString& destinationPath, SaveImageFormat fallbackFormat,
                            CallerAlive isCallerAlive,
                            std::function<void(ExportResult<QString>)> done);

    // The format a chosen file is written in.
    static SaveImageFormat formatForPath(const QString& path, SaveImageFormat fallbackFormat);

private:
    template <typename Result, typename Job, typename Finish>
    void runJob(Job job, Finish finish);

    std::shared_ptr<ScreenshotClipboard> clipboard_;
    ErrorHandler onBackgroundError_;
    QSet<QUuid> inFlightJobs_;
    // Shared with the jobs, which may outlive the service.
    std::shared_ptr<files::PendingWrites> pendingWrites_ = std::make_shared<files::PendingWrites>();
};

}  // namespace klipta
