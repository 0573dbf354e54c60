/*
 * Turns a capture into PNG bytes on the clipboard or an image file on disk. Each export packs
 * copies of its inputs into a job and pairs it with a finish step; runJob() runs the job on the
 * I/O pool and the finish step back on the service's thread. Failed rendering, encoding and
 * writing come back from the job as values, an empty optional or an ExportError, so the finish
 * step alone decides who hears of them. The clipboard is touched only there, while files are
 * written inside the job. The writes share `pendingWrites_`, through which abandonInFlightWrites()
 * reaches saves running on other threads.
 */
#include "preview/ScreenshotExportService.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFuture>

#include "core/FutureContinuation.h"
#include "core/Logging.h"
#include "imageio/ImageExportCodec.h"
#include "platform/Concurrency.h"

namespace klipta {

namespace {

// The service's own texts.
const char* const kSaveEncodeFailed = "无法编码截图文件。";
const char* const kSaveRenderFailed = "无法渲染标注或马赛克，已停止保存。";
const char* const kCopyRenderFailed = "无法生成剪贴板图片。";
const char* const kCopyRefused = "无法写入剪贴板，请重试。";
const char* const kAfterCaptureCopyEncodeFailed = "无法编码剪贴板图片。";
const char* const kAfterCaptureCopyRefused = "无法自动写入剪贴板。";

ExportError captureError(const char* text) {
    // The texts are narrow strings holding Chinese, so they are read as UTF-8 and not as Latin-1.
    return CaptureError(QString::fromUtf8(text));
}

// The annotated image, or nothing when drawing failed.
std::optional<QImage> rendered(const QImage& image, double scale,
                               const ScreenshotExportService::AnnotationRender& render) {
    if (!render) {
        // QImage shares its pixels, so handing back the image undrawn costs no copy of them.
        return image;
    }
    try {
        return render(image, scale);
    } catch (const std::exception&) {
        // A render function that throws ends up the same as one that returns nothing, so callers
        // need a single check for both.
        return std::nullopt;
    }
}

// Gives nothing instead of letting an exception leave the job, so that the finish step still gets
// a result it can report.
std::optional<EncodedImagePayload> encoded(const QImage& image, double scale,
                                           SaveImageFormat format) {
    try {
        return ImageExportCodec::encodeImage(image, scale, format);
    } catch (const std::exception&) {
        return std::nullopt;  // out of memory
    }
}

// A failure of the file system told with what could not be written and
// where, the system's own text after it; the error code stays the system's.
FileSystemError located(const FileSystemError& error, const QString& what) {
    return FileSystemError(error.code(), what + QStringLiteral("：") + error.errorDescription());
}

// Writes a new screenshot file under its timestamped name into `directory`,
// which is made first when missing; gives the file's path.
QString writeNewScreenshot(const files::FileProducer& produce, const QString& fileExtension,
                           const QString& directory, files::PendingWrites* pending) {
    // Native separators are for the messages only; the file functions get `directory` as it was
    // given.
    const QString where = QDir::toNativeSeparators(directory);
    try {
        files::makePath(directory);
    } catch (const FileSystemError& error) {
        throw located(error, QStringLiteral("无法创建文件夹 ") + where);
    }
    // A second try block, apart from the one that makes the folder, lets the message say which of
    // the two steps failed.
    try {
        return ImageExportCodec::writeUniqueFile(produce, directory, fileExtension,
                                                 QDateTime::currentDateTime(), pending);
    } catch (const FileSystemError& error) {
        throw located(error,
                      QStringLiteral("无法在文件夹 ") + where + QStringLiteral(" 中写入截图"));
    }
}

QString writeNewScreenshot(const EncodedImagePayload& payload, const QString& directory,
                           files::PendingWrites* pending) {
    const QByteArrayView bytes(payload.data);
    // The lambda holds a view into `payload.data` and no copy, so this producer is usable only as
    // long as `payload` lives. The bytes go out as one piece.
    return writeNewScreenshot(
        [bytes](const files::PieceWriter& write) { return write(files::FilePieces(&bytes, 1)); },
        payload.fileExtension, directory, pending);
}

// Encodes `image` into a new screenshot file while the file is written, so
// that the first parts are on their way to the disk while the rest is still
// being encoded.
ExportResult<QString> encodeNewScreenshot(const QImage& image, double scale, SaveImageFormat format,
                                          const QString& directory, files::PendingWrites* pending) {
    bool encodeFailed = false;
    // Tells two kinds of failure apart. When write() fails with ENOSPC, `error` keeps that code
    // and the producer returns it. When the encoder gives up or throws with no write error,
    // `error` is still 0, so `encodeFailed` is set and ECANCELED is returned merely to stop the
    // write with something other than 0.
    const files::FileProducer produce = [&](const files::PieceWriter& write) {
        int error = 0;
        bool encoded = false;
        try {
            encoded = ImageExportCodec::encodeImageTo(image, scale, format,
                                                      [&](files::FilePieces pieces) {
                                                          error = write(pieces);
                                                          // The encoder learns only whether the piece was
                                                          // written; the reason stays in `error` for the
                                                          // return below.
                                                          return error == 0;
                                                      });
        } catch (const std::exception&) {
            encoded = false;  // out of memory
        }
        if (!encoded && error == 0) {
            encodeFailed = true;
            return ECANCELED;
        }
        return error;
    };
    try {
        // The name needs its extension before the first byte is encoded, so the extension is taken
        // from the resolved format here and not from a finished payload.
        return writeNewScreenshot(produce,
                                  ImageExportCodec::resolveFormat(image, format).fileExtension,
                                  directory, pending);
    } catch (const FileSystemError& error) {
        // The flag decides, not the code ECANCELED, so that an encoder failure is told with the
        // encoding text and not as a file system error.
        if (encodeFailed) {
            return captureError(kSaveEncodeFailed);
        }
        return ExportError(error);
    }
}

// Writes the file chosen in the save dialog whole, replacing one there.
void writeChosenFile(const EncodedImagePayload& payload, const QString& path,
                     files::PendingWrites* pending) {
    try {
        files::writeAtomically(payload.data, path, pending);
    } catch (const FileSystemError& error) {
        throw located(error, QStringLiteral("无法写入文件 ") + QDir::toNativeSeparators(path));
    }
}

// Renders, encodes and writes one save; `write` puts the payload on disk and
// gives its path.
template <typename Write>
ExportResult<QString> renderedSave(const QImage& image, double scale,
                                   const ScreenshotExportService::AnnotationRender& render,
                                   SaveImageFormat format, const Write& write) {
    // Each step runs only when the one before gave a result. A failed drawing must stop the save:
    // writing the bare image in its place would show what a mosaic was meant to cover.
    const std::optional<QImage> drawn = rendered(image, scale, render);
    if (!drawn) {
        return captureError(kSaveRenderFailed);
    }
    const std::optional<EncodedImagePayload> payload = encoded(*drawn, scale, format);
    if (!payload) {
        return captureError(kSaveEncodeFailed);
    }
    try {
        return write(*payload);
    } catch (const FileSystemError& error) {
        return ExportError(error);
    }
}

}  // namespace

QString ExportError::errorDescription() const {
    // Works because both alternatives of the variant have an errorDescription(); a third kind of
    // error would need one too.
    return std::visit([](const auto& e) { return e.errorDescription(); }, error_);
}

int ExportError::posixCode() const {
    if (const auto* fs = std::get_if<FileSystemError>(&error_)) {
        return fs->code();
    }
    return 0;
}

ScreenshotExportService::ScreenshotExportService(std::shared_ptr<ScreenshotClipboard> clipboard,
                                                 ErrorHandler onBackgroundError, QObject* parent)
    : QObject(parent),
      clipboard_(clipboard ? std::move(clipboard) : std::make_shared<ScreenshotClipboard>()),
      onBackgroundError_(std::move(onBackgroundError)) {
    // Calling an empty std::function throws, so the fallback is put in once here and the finish
    // steps call the handler unchecked.
    if (!onBackgroundError_) {
        onBackgroundError_ = [](const ExportError& error) {
            qCWarning(lcCapture).noquote()
                << "Screenshot save failed after its preview closed:" << error.errorDescription();
        };
    }
}

ScreenshotExportService::~ScreenshotExportService() = default;

int ScreenshotExportService::abandonInFlightWrites() {
    return pendingWrites_->abandonAll();
}

template <typename Result, typename Job, typename Finish>
void ScreenshotExportService::runJob(Job job, Finish finish) {
    // The id is in the set before the job is handed to the pool, so inFlightJobCount() counts it
    // from the moment of the call, even while it waits for a thread.
    const QUuid id = QUuid::createUuid();
    inFlightJobs_.insert(id);
    // The job owns copies of its inputs and never touches the caller. Its
    // result comes back to this object's thread: when the service is
    // destroyed first, the job's end reaches no one.
    futures::whenFinished(this, pools::io().run(std::move(job)),
                          [this, id, finish = std::move(finish)](QFuture<Result> done) mutable {
                              // Removed before the finish step runs, so that a `done` that reads
                              // inFlightJobCount() no longer finds its own job in it; with one job
                              // running it sees 0.
                              inFlightJobs_.remove(id);
                              finish(done.result());
                          });
}

void ScreenshotExportService::performAfterCapture(
    const QImage& image, double scale, bool copy, bool save, const QString& directoryPath,
    SaveImageFormat format, CallerAlive isCallerAlive,
    std::optional<ScreenshotClipboard::Request> clipboardRequest,
    std::function<void(AfterCaptureExportOutcome)> done) {
    // The request records the moment of asking, before any work.
    if (copy && !clipboardRequest) {
        clipboardRequest = clipboard_->makeRequest();
    }
    // An empty `png` after a copy was asked for means that encoding failed. An empty `save` means
    // that no save was asked for, since each save branch below fills it with a path or an error.
    struct JobResult {
        std::optional<QByteArray> png;
        std::optional<ExportResult<QString>> save;
    };
    auto job = [image, scale, copy, save, directoryPath, format,
                pending = pendingWrites_]() -> JobResult {
        JobResult result;
        std::optional<EncodedImagePayload> pngPayload;
        if (copy) {
            pngPayload = encoded(image, scale, SaveImageFormat::png);
            if (pngPayload) {
                result.png = pngPayload->data;
            }
        }
        // A save without a copy is encoded straight into the file. With a copy the PNG is already
        // in memory, so the other branch works from finished payloads.
        if (save && !copy) {
            result.save = encodeNewScreenshot(image, scale, format, directoryPath, pending.get());
        } else if (save) {
            // The clipboard's PNG is the same file a PNG save would write.
            const bool reusePng =
                pngPayload && ImageExportCodec::resolveFormat(image, format).fileExtension ==
                                  pngPayload->fileExtension;
            // Copy plus a save that resolves to PNG encodes once and uses the bytes twice; copy
            // plus a JPEG save encodes twice. When the clipboard's PNG failed, `pngPayload` is
            // empty and the save still makes its own attempt, so one failure does not decide the
            // other.
            const std::optional<EncodedImagePayload> payload =
                reusePng ? pngPayload : encoded(image, scale, format);
            if (!payload) {
                result.save = captureError(kSaveEncodeFailed);
            } else {
                try {
                    result.save = writeNewScreenshot(*payload, directoryPath, pending.get());
                } catch (const FileSystemError& error) {
                    result.save = ExportError(error);
                }
            }
        }
        return result;
    };
    auto finish = [this, copy, request = clipboardRequest, alive = std::move(isCallerAlive),
                   done = std::move(done)](JobResult result) {
        AfterCaptureExportOutcome outcome;
        // When the caller has gone, the copy is dropped in silence: neither `copiedOK` nor
        // `copyError` is set.
        if (copy && alive()) {
            if (!result.png) {
                outcome.copyError = captureError(kAfterCaptureCopyEncodeFailed);
            } else {
                // `request` holds a value whenever `copy` is true, because one was made above if
                // the caller passed none.
                switch (clipboard_->write(*result.png, *request)) {
                    case ScreenshotClipboard::Outcome::written:
                        outcome.copiedOK = true;
                        break;
                    case ScreenshotClipboard::Outcome::stale:
                        break;  // something newer is there: stay silent
                    case ScreenshotClipboard::Outcome::failed:
                        outcome.copyError = captureError(kAfterCaptureCopyRefused);
                        break;
                }
            }
        }
        // The job has already written the file whatever became of the caller, so its path or error
        // is reported without asking alive().
        if (result.save) {
            if (result.save->ok()) {
                outcome.savedPath = result.save->value();
            } else {
                outcome.saveError = result.save->error();
            }
        }
        if (outcome.saveError && !alive()) {
            onBackgroundError_(*outcome.saveError);
        }
        // Runs even when alive() is false, so `done` must not take for granted that its caller
        // still exists.
        if (done) {
            done(std::move(outcome));
        }
    };
    runJob<JobResult>(std::move(job), std::move(finish));
}

void ScreenshotExportService::copy(const QImage& image, double scale, AnnotationRender render,
                                   CallerAlive isCallerAlive,
                                   std::optional<ScreenshotClipboard::Request> clipboardRequest,
                                   std::function<void(ExportResult<ClipboardCopyOutcome>)> done) {
    if (!clipboardRequest) {
        clipboardRequest = clipboard_->makeRequest();
    }
    // A failed drawing and a failed encoding both come back as nothing, so the finish step tells
    // either with the same text.
    auto job = [image, scale, render = std::move(render)]() -> std::optional<QByteArray> {
        const std::optional<QImage> drawn = rendered(image, scale, render);
        if (!drawn) {
            return std::nullopt;
        }
        const auto payload = encoded(*drawn, scale, SaveImageFormat::png);
        return payload ? std::optional<QByteArray>(payload->data) : std::nullopt;
    };
    auto finish = [this, request = *clipboardRequest, alive = std::move(isCallerAlive),
                   done = std::move(done)](std::optional<QByteArray> png) {
        auto result = [&]() -> ExportResult<ClipboardCopyOutcome> {
            // Asked before `png` is looked at: a caller that has gone gets `stale` even when the
            // rendering failed, and the background handler is not told, unlike with a failed save.
            if (!alive()) {
                return ClipboardCopyOutcome::stale;
            }
            if (!png) {
                return captureError(kCopyRenderFailed);
            }
            switch (clipboard_->write(*png, request)) {
                case ScreenshotClipboard::Outcome::written:
                    return ClipboardCopyOutcome::copied;
                case ScreenshotClipboard::Outcome::stale:
                    return ClipboardCopyOutcome::stale;
                // Leaves the switch for the refusal below it, so that the lambda returns a result
                // on each path.
                case ScreenshotClipboard::Outcome::failed:
                    break;
            }
            return captureError(kCopyRefused);
        }();
        if (done) {
            done(std::move(result));
        }
    };
    runJob<std::optional<QByteArray>>(std::move(job), std::move(finish));
}

void ScreenshotExportService::saveToDefaultDirectory(
    const QImage& image, double scale, AnnotationRender render, const QString& directoryPath,
    SaveImageFormat format, CallerAlive isCallerAlive,
    std::function<void(ExportResult<QString>)> done) {
    auto job = [image, scale, render = std::move(render), directoryPath, format,
                pending = pendingWrites_] {
        // The payload is complete in memory before the folder is made or a file begun, so a
        // rendering or encoding failure leaves the disk untouched.
        return renderedSave(image, scale, render, format, [&](const EncodedImagePayload& payload) {
            return writeNewScreenshot(payload, directoryPath, pending.get());
        });
    };
    auto finish = [this, alive = std::move(isCallerAlive),
                   done = std::move(done)](ExportResult<QString> result) {
        // alive() is asked only after a failure. A caller still there learns of the error through
        // `done` alone, so it is not shown twice.
        if (!result.ok() && !alive()) {
            onBackgroundError_(result.error());
        }
        if (done) {
            done(std::move(result));
        }
    };
    runJob<ExportResult<QString>>(std::move(job), std::move(finish));
}

void ScreenshotExportService::saveToExplicitPath(const QImage& image, double scale,
                                                 AnnotationRender render,
                                                 const QString& destinationPath,
                                                 SaveImageFormat fallbackFormat,
                                                 CallerAlive isCallerAlive,
                                                 std::function<void(ExportResult<QString>)> done) {
    // Settled before the job starts, since the encoding in renderedSave() depends on it and the
    // path itself is never changed to suit the format.
    const SaveImageFormat format = formatForPath(destinationPath, fallbackFormat);
    auto job = [image, scale, render = std::move(render), destinationPath, format,
                pending = pendingWrites_] {
        return renderedSave(image, scale, render, format, [&](const EncodedImagePayload& payload) {
            // Throws when the write fails, so the path is given back only for a file that was
            // written whole.
            writeChosenFile(payload, destinationPath, pending.get());
            return destinationPath;
        });
    };
    auto finish = [this, alive = std::move(isCallerAlive),
                   done = std::move(done)](ExportResult<QString> result) {
        if (!result.ok() && !alive()) {
            onBackgroundError_(result.error());
        }
        if (done) {
            done(std::move(result));
        }
    };
    runJob<ExportResult<QString>>(std::move(job), std::move(finish));
}

SaveImageFormat ScreenshotExportService::formatForPath(const QString& path,
                                                       SaveImageFormat fallbackFormat) {
    // Only the part after the last dot counts, in any case: "shot.final.JPG" gives "jpg" and so
    // JPEG. "shot" has no suffix and "shot.webp" an unlisted one, so both take the fallback format
    // and keep their names.
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg")) {
        return SaveImageFormat::jpeg;
    }
    if (extension == QLatin1String("png")) {
        return SaveImageFormat::png;
    }
    return fallbackFormat;
}

}  // namespace klipta
