/*
 * Carries one screenshot from its capture or its saved file through annotation, restyling and
 * export until the preview closes. phase_ is the shared gate: input is taken while editing, held
 * back while exporting or choosing a file, and closed is final, so late callbacks test it and
 * return. A restyle goes through a debounce and a single background render before it replaces the
 * image, and exports wait for it. An export works on a snapshot and reports back through a guarded
 * pointer. finishClosing ends the session, releases the pictures and emits finished last.
 */
#include "preview/PreviewEditorSession.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <QCursor>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPromise>
#include <QPropertyAnimation>
#include <QScreen>

#include "annotation/AnnotationRenderer.h"
#include "core/Animations.h"
#include "core/CapturePreferences.h"
#include "core/FutureContinuation.h"
#include "core/ImageLimits.h"
#include "core/Logging.h"
#include "core/RegularFile.h"
#include "imageio/ImageExportCodec.h"
#include "imageio/ImageHeader.h"
#include "platform/Concurrency.h"
#include "platform/ForeignText.h"
#include "preview/PreviewWindow.h"
#include "preview/PreviewWindowPresenter.h"
#include "preview/PreviewWindowShelf.h"
#include "preview/ScreenshotExportService.h"

namespace klipta {

namespace {

constexpr int kAnnotationHistoryLimit = 200;
// Stands in for the monitor's free area when no screen is found.
const QSizeF kFallbackVisibleSize(1440, 900);

// NaN has to go before std::clamp, which would pass it through because its comparisons are all
// false. Infinity becomes 0 as well, not the upper limit.
double finiteOrZero(double value) {
    return std::isfinite(value) ? value : 0;
}

// The ranges match those of the appearance popover's rows: a padding of 200 becomes 160, a shadow
// strength of -1 becomes 0.
CaptureCompositionStyle clamped(const CaptureCompositionStyle& style) {
    return CaptureCompositionStyle{std::clamp(finiteOrZero(style.padding), 0.0, 160.0),
                                   std::clamp(finiteOrZero(style.cornerRadius), 0.0, 32.0),
                                   std::clamp(finiteOrZero(style.shadowStrength), 0.0, 1.0)};
}

// Without an anchor the monitor under the mouse pointer counts. A point on no monitor falls back
// to the primary one, and the result is null when there is no screen at all.
QScreen* screenNear(std::optional<QPointF> anchor) {
    const QPoint point = anchor ? anchor->toPoint() : QCursor::pos();
    if (QScreen* screen = QGuiApplication::screenAt(point)) {
        return screen;
    }
    return QGuiApplication::primaryScreen();
}

// Why a saved screenshot was refused, for the one log line; the user is told
// the same message whatever the reason.
class UnreadableScreenshot final : public CaptureError {
public:
    explicit UnreadableScreenshot(const char* reason)
        : CaptureError(QStringLiteral("无法打开截图文件。")), reason_(reason) {}
    const char* reason() const { return reason_; }

private:
    // Only the pointer is kept, so the text must outlive the exception; the throws here pass
    // string literals.
    const char* reason_;
};

// A saved screenshot whose header has been read and checked, ready to decode.
struct CheckedPicture {
    // The open file travels with its header, so the decoder reads the very file that was checked
    // even if the path has been replaced meanwhile.
    std::unique_ptr<QFile> file;
    ExistingImageHeader header;
};

// Opens the file and reads its header: a regular file holding a picture
// within the shared pixel limit, and for a PNG one whose chunks run whole to
// their end. A file that fails here is never handed to a decoder, so damaged
// or truncated files are refused without the decoder's complaints.
CheckedPicture checkPicture(const QString& path) {
    // One open, without blocking and of a regular file only: a FIFO named
    // like a screenshot must not hold the worker (and the quit) for ever.
    CheckedPicture picture;
    picture.file = regularfile::open(path);
    if (!picture.file) {
        throw UnreadableScreenshot("not a readable regular file");
    }
    // Read at offsets on the descriptor, the header leaves the file's
    // position where the decoder starts.
    imageheader::BlockReader header(picture.file->handle());
    unsigned char head[8] = {};
    const long got = header(0, head, sizeof head);
    if (got <= 0) {
        throw UnreadableScreenshot("empty");
    }
    const imageheader::Format format = imageheader::sniff(head, static_cast<std::size_t>(got));
    QSize size;
    if (format == imageheader::Format::unknown) {
        // Another format under a screenshot's name: the toolkit's readers
        // know it, or nobody does.
        size = QImageReader(picture.file.get()).size();
        // Asking the reader for the size may have moved the file's position, and decodePicture
        // reads from wherever it stands.
        if (!picture.file->seek(0)) {
            throw UnreadableScreenshot("unreadable");
        }
    } else if (const auto pixels = imageheader::readPixelSize(std::ref(header))) {
        // The cap keeps a large unsigned side from turning negative as an int: 4294967295 becomes
        // 2147483647 and goes on to the pixel limit below.
        size = QSize(static_cast<int>(std::min<std::uint32_t>(pixels->width, INT_MAX)),
                     static_cast<int>(std::min<std::uint32_t>(pixels->height, INT_MAX)));
    }
    // A size that could not be read is still the default QSize, which is invalid, so that case
    // ends here too.
    if (!size.isValid() || size.isEmpty()) {
        throw UnreadableScreenshot("not a picture");
    }
    // A picture beyond the shared limit (a few kilobytes can declare
    // billions of pixels) is refused undecoded.
    if (!imagelimits::withinPixelLimit(size)) {
        throw UnreadableScreenshot("too large");
    }
    if (format == imageheader::Format::png && !imageheader::pngEnd(std::ref(header))) {
        throw UnreadableScreenshot("damaged or truncated PNG");
    }
    picture.header.pixelSize = size;
    picture.header.scale = PreviewEditorSession::scaleForResolution(
        imageheader::horizontalDotsPerInch(std::ref(header)));
    return picture;
}

// Takes the checked picture by value, so the file stays open while the reader uses it and is
// closed on return.
CaptureResult decodePicture(CheckedPicture picture) {
    QImageReader reader(picture.file.get());
    QImage image = reader.read();
    if (image.isNull()) {
        throw UnreadableScreenshot("cannot be decoded");
    }
    CaptureResult result;
    // Converted where it lies when the decoded format is as deep or deeper
    // (RGB32, ARGB32, 64-bit), so a large picture never exists twice.
    result.image = std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Qt returns a null image when it cannot allocate the converted one.
    if (result.image.isNull()) {
        throw UnreadableScreenshot("out of memory");
    }
    result.scale = picture.header.scale;
    result.strategy = CaptureStrategy::existingFile;
    return result;
}

}  // namespace

double PreviewEditorEnvironment::now() const {
    return std::chrono::duration<double>(BootClock::now().time_since_epoch()).count();
}

// startRecomposition calls this on a worker thread, so it must work from its two arguments and
// leave widgets and the session alone.
QImage PreviewEditorEnvironment::recompose(const CaptureComposition& composition,
                                           const CaptureCompositionStyle& style) const {
    return composition.render(style);
}

// Null means there is no source of spotlight candidates; the session tests the pointer before each
// use.
smartselection::SpotlightCandidateSource* PreviewEditorEnvironment::makeSpotlightSelection(
    QObject*) {
    return nullptr;
}

std::optional<QRectF> PreviewEditorEnvironment::visibleFrameNear(
    std::optional<QPointF> near) const {
    if (QScreen* screen = screenNear(near)) {
        return QRectF(screen->availableGeometry());
    }
    return std::nullopt;
}

PreviewEditorSession::PreviewEditorSession(const CaptureResult& result,
                                           std::optional<QPointF> anchor,
                                           PreviewEditorBehavior behavior,
                                           const PreviewEditorServices& services)
    : services_(services), behavior_(std::move(behavior)), anchor_(anchor) {
    // These three services are required and are used without further tests. The environment gets a
    // default below, while the presenter, window shelf and preferences may stay null.
    Q_ASSERT(services_.exportService && services_.defaults && services_.scheduler);
    if (!services_.environment) {
        services_.environment = std::make_shared<PreviewEditorEnvironment>();
    }
    rendering_ = new PreviewRenderController({}, this);
    spotlightSelection_ = services_.environment->makeSpotlightSelection(this);
    // The clock function holds its own share of the environment, so it stays valid for as long as
    // the layout controller keeps it.
    windowLayout_ = new PreviewWindowLayoutController(
        *services_.scheduler, [environment = services_.environment] { return environment->now(); },
        this);
    annotations_ = new AnnotationStore(*services_.defaults, kAnnotationHistoryLimit, this);

    rendering_->observe(annotations_);
    connect(windowLayout_, &PreviewWindowLayoutController::isTransitioningChanged, this, [this] {
        updateInteractionLock();
        Q_EMIT changed();
    });
    connect(windowLayout_, &PreviewWindowLayoutController::toolbarProgressChanged, this,
            &PreviewEditorSession::changed);
    connect(windowLayout_, &PreviewWindowLayoutController::toolbarVisibleChanged, this,
            &PreviewEditorSession::changed);
    updateInteractionLock();

    image_ = result.image;
    composition_ = result.composition;
    if (composition_) {
        CaptureCompositionStyle style = composition_->style();
        // These captures start without a corner radius, whatever their stored style says.
        if (composition_->isWindow() || composition_->preservesForegroundOutline()) {
            style.cornerRadius = 0;
        }
        // compositionStyle_ is the style last asked for, appliedStyle_ the one image_ was rendered
        // with. They differ while a render is due, and a failed render sets the first back to the
        // second.
        compositionStyle_ = style;
        appliedStyle_ = style;
    }
    scaleFactor_ = result.scale;
    pixelSize_ = image_.size();
    exportFormatLabel_ = ImageExportCodec::resolveFormat(image_, behavior_.saveFormat).label;

    // The store may come up with the spotlight tool chosen, which is not on offer without smart
    // selection.
    if (!behavior_.enableSmartSelection && annotations_->tool() == AnnotationToolKind::Spotlight) {
        annotations_->setTool(AnnotationToolKind::Pen);
    }
    // finishClosing also switches the annotations off, after the phase is closed. The test keeps
    // that signal from touching the spotlight source again.
    auto follow = [this] {
        if (phase_ != OperationPhase::closed) {
            syncSpotlightSelection();
        }
    };
    connect(annotations_, &AnnotationStore::isEnabledChanged, this, follow);
    connect(annotations_, &AnnotationStore::toolChanged, this, follow);
    syncSpotlightSelection();
    if (CapturePreferences* preferences = services_.preferences) {
        connect(
            preferences, &CapturePreferences::enableSmartSelectionChanged, this,
            [this, preferences] { setEnableSmartSelection(preferences->enableSmartSelection()); });
    }
}

std::unique_ptr<PreviewEditorSession> PreviewEditorSession::openingSavedScreenshot(
    const QString& path, std::optional<QPointF> anchor, PreviewEditorBehavior behavior,
    const PreviewEditorServices& services) {
    // The ordinary constructor runs with a null image. loading_ then makes present start the read
    // instead of giving up on the missing picture.
    CaptureResult nothingYet;
    nothingYet.scale = 1;
    nothingYet.strategy = CaptureStrategy::existingFile;
    auto session =
        std::make_unique<PreviewEditorSession>(nothingYet, anchor, std::move(behavior), services);
    session->savedScreenshotPath_ = path;
    session->loading_ = true;
    return session;
}

PreviewEditorSession::~PreviewEditorSession() {
    // Covers a session destroyed without being closed first. The timer callbacks hold a plain
    // pointer to the session, so they must be cancelled here or they would run on a destroyed
    // object.
    savedScreenshotImage_.cancel();
    if (compositionDebounce_) {
        services_.scheduler->cancel(*compositionDebounce_);
    }
    if (bannerTask_) {
        services_.scheduler->cancel(*bannerTask_);
    }
    disconnect(exportPreparation_);
    if (savePanel_) {
        delete savePanel_.data();
    }
    if (PreviewWindow* window = window_.data()) {
        // Detached before the presenter and the delete get at the window, so neither acts on one
        // that is still tied to a session being destroyed.
        window->detachSession();
        if (services_.presenter) {
            services_.presenter->dismiss(window);
        }
        delete window;
    }
}

QWidget* PreviewEditorSession::window() const {
    return window_.data();
}

// Size in points: 2880 by 1800 pixels at scale 2 give 1440 by 900. A scale below 1 counts as 1,
// which also rules out a division by zero.
QSizeF PreviewEditorSession::logicalSize() const {
    const double s = std::max(scaleFactor_, 1.0);
    return QSizeF(pixelSize_.width() / s, pixelSize_.height() / s);
}

// Follows a changed preference while the session is open. If the spotlight tool is in use when it
// goes away, the pen takes its place.
void PreviewEditorSession::setEnableSmartSelection(bool enabled) {
    if (behavior_.enableSmartSelection == enabled || phase_ == OperationPhase::closed) {
        return;
    }
    behavior_.enableSmartSelection = enabled;
    if (!enabled && annotations_->tool() == AnnotationToolKind::Spotlight) {
        annotations_->setTool(AnnotationToolKind::Pen);
    }
    syncSpotlightSelection();
    Q_EMIT changed();
}

std::optional<QRectF> PreviewEditorSession::visibleFrameNear(std::optional<QPointF> near) const {
    return services_.environment->visibleFrameNear(near);
}

// Nothing leads out of closed, and setting the same phase again stays silent. The lock is updated
// before the signals, so listeners already find it right.
void PreviewEditorSession::setPhase(OperationPhase phase) {
    if (phase_ == OperationPhase::closed || phase_ == phase) {
        return;
    }
    phase_ = phase;
    updateInteractionLock();
    Q_EMIT editingChanged();
    Q_EMIT changed();
}

// Any one of three reasons locks the annotations: a phase other than editing, a window transition
// or a pending restyle. Code that changes one of them must call this afterwards.
void PreviewEditorSession::updateInteractionLock() {
    annotations_->setInteractionLocked(phase_ != OperationPhase::editing ||
                                       windowLayout_->isTransitioning() || isComposing_);
}

// ---------------------------------------------------------------------------
// Presentation and the after-capture actions

void PreviewEditorSession::present(bool initialAnnotationEnabled, bool runAfterCaptureActions,
                                   const std::optional<CaptureFallbackReason>& fallbackReason) {
    // Works once per session; later calls do nothing.
    if (phase_ == OperationPhase::closed || hasPresented_) {
        return;
    }
    if (loading_) {
        // For a saved file only the annotation flag is kept. The after-capture actions and the
        // fallback reason apply to fresh captures and are not looked at on this path.
        hasPresented_ = true;
        initialAnnotationEnabled_ = initialAnnotationEnabled;
        startReadingSavedScreenshot();
        return;
    }
    if (image_.isNull()) {
        return;
    }
    hasPresented_ = true;
    initialAnnotationEnabled_ = initialAnnotationEnabled;
    // With after-capture actions the preference decides about the window; without them the preview
    // is the whole point and always opens.
    const bool showsWindow = !runAfterCaptureActions || behavior_.afterCaptureShowPreview;
    if (fallbackReason &&
        fallbackReason->kind() == CaptureFallbackReason::Kind::scrollingFramesUnaligned) {
        // The image lacks part of what was scrolled: a notice that left by
        // itself would leave a picture that looks whole.
        incompleteNotice_ = fallbackReason->userNotice();
    }
    if (showsWindow) {
        preparePreview();
        showPreview(initialAnnotationEnabled);
        if (incompleteNotice_) {
            showLastingStatusBanner(*incompleteNotice_, StatusBannerKind::info);
        } else if (fallbackReason) {
            showStatusBanner(fallbackReason->userNotice(), StatusBannerKind::info);
        }
    }
    if (!runAfterCaptureActions) {
        return;
    }
    std::optional<ScreenshotClipboard::Request> request;
    if (behavior_.afterCaptureCopy) {
        setPhase(OperationPhase::exporting);
        // The copy counts from the moment of the capture: anything copied
        // later, by the user or another program, wins over it.
        request = services_.exportService->clipboard().makeRequest();
    } else if (behavior_.afterCaptureSave) {
        setPhase(OperationPhase::exporting);
    } else {
        // Neither copy nor save is wanted, so there is no result to wait for: the session ends
        // here unless the preview is shown or a notice is due.
        if (!behavior_.afterCaptureShowPreview) {
            closeUnlessIncomplete();
        }
        return;
    }
    runAfterCapture(request);
}

// The service answers through a callback that may come after the session has closed or been
// destroyed. It therefore holds a QPointer, and alive lets the service ask the same question along
// the way.
void PreviewEditorSession::runAfterCapture(std::optional<ScreenshotClipboard::Request> request) {
    QPointer<PreviewEditorSession> self(this);
    auto alive = [self] { return self && self->phase_ != OperationPhase::closed; };
    services_.exportService->performAfterCapture(
        image_, scaleFactor_, behavior_.afterCaptureCopy, behavior_.afterCaptureSave,
        behavior_.saveDirectoryPath, behavior_.saveFormat, alive, request,
        [self](AfterCaptureExportOutcome outcome) {
            if (!self || self->phase_ == OperationPhase::closed) {
                return;
            }
            self->setPhase(OperationPhase::editing);
            // One success is enough. If the copy worked and the save failed, the picture is still
            // on the clipboard, so the error is reported and the window need not open.
            const bool kept = outcome.copiedOK || outcome.savedPath;
            if (!self->behavior_.afterCaptureShowPreview && !kept &&
                (outcome.copyError || outcome.saveError)) {
                self->keepFailedCapture(outcome);
                return;
            }
            for (const auto& error : {outcome.copyError, outcome.saveError}) {
                if (error) {
                    Q_EMIT self->errorOccurred(error->errorDescription());
                }
            }
            // Listeners to errorOccurred may have destroyed the session, so the pointer is tested
            // again before further use.
            if (!self) {
                return;
            }
            if (self->behavior_.afterCaptureShowPreview) {
                const bool saved = outcome.savedPath.has_value();
                if (outcome.copiedOK && saved) {
                    self->showStatusBanner(QStringLiteral("已复制并自动保存"),
                                           StatusBannerKind::success);
                } else if (outcome.copiedOK) {
                    self->showStatusBanner(QStringLiteral("已自动复制到剪贴板"),
                                           StatusBannerKind::success);
                } else if (saved) {
                    self->showStatusBanner(QStringLiteral("已自动保存"), StatusBannerKind::success);
                }
            } else {
                self->closeUnlessIncomplete();
            }
        });
}

// Ends a capture that has no window. One with a notice about missing content gets its window after
// all, and the session stays open.
void PreviewEditorSession::closeUnlessIncomplete() {
    if (!incompleteNotice_) {
        finishClosing(true);
        return;
    }
    // Without the preview nobody would learn that the image kept or copied
    // is not the whole content: the window opens after all to say so.
    image_ = image_.copy();
    preparePreview();
    showPreview(initialAnnotationEnabled_);
    showLastingStatusBanner(*incompleteNotice_, StatusBannerKind::info);
    Q_EMIT windowShownAfterAll();
}

void PreviewEditorSession::startReadingSavedScreenshot() {
    const SavedScreenshotRead read = readSavedScreenshot(savedScreenshotPath_);
    // Kept so that closing can cancel it. The worker looks at this future between the header check
    // and the decode.
    savedScreenshotImage_ = read.image;
    QPointer<PreviewEditorSession> self(this);
    // The window opens as soon as the header says how large the picture is;
    // the decode of a large file takes seconds and must not keep the user
    // waiting for any sign that the file is being opened.
    futures::whenFinished(this, read.header, [self](QFuture<ExistingImageHeader> done) {
        // A refused file leaves the header future without a result. Its error also comes through
        // the image future, which is where it is reported, so the user hears of it once.
        if (self && done.resultCount() > 0) {
            self->savedScreenshotHeaderRead(done.result());
        }
    });
    futures::whenFinished(this, read.image, [self](QFuture<CaptureResult> done) {
        if (!self) {
            return;
        }
        futures::Outcome<CaptureResult> outcome = futures::outcomeOf(done);
        if (outcome.value) {
            self->savedScreenshotRead(*outcome.value);
        } else if (!outcome.cancelled()) {
            // A cancelled read comes from closing the session and needs no message.
            self->savedScreenshotUnreadable(outcome.error);
        }
    });
}

// Opens the window at its final size while image_ is still null. Does nothing if the decoded
// picture got here first or the session has closed meanwhile.
void PreviewEditorSession::savedScreenshotHeaderRead(const ExistingImageHeader& header) {
    if (phase_ == OperationPhase::closed || !loading_ || window_) {
        return;
    }
    pixelSize_ = header.pixelSize;
    scaleFactor_ = header.scale;
    showPreview(initialAnnotationEnabled_);
}

void PreviewEditorSession::savedScreenshotRead(const CaptureResult& result) {
    if (phase_ == OperationPhase::closed || !loading_) {
        return;
    }
    loading_ = false;
    // Gives up the session's hold on the future, which shares the picture's memory.
    savedScreenshotImage_ = {};
    image_ = result.image;
    scaleFactor_ = result.scale;
    pixelSize_ = image_.size();
    exportFormatLabel_ = ImageExportCodec::resolveFormat(image_, behavior_.saveFormat).label;
    if (!window_) {
        // Decoded before the header's answer came back: one step instead of two.
        showPreview(initialAnnotationEnabled_);
    }
    // Needs image_ and the final scale. Until this has run preview_ is null, and the tool and zoom
    // actions refuse to work.
    preparePreview();
    syncSpotlightSelection();
    Q_EMIT changed();
    Q_EMIT imageLoaded();
}

void PreviewEditorSession::savedScreenshotUnreadable(const std::exception_ptr& error) {
    if (phase_ == OperationPhase::closed || !loading_) {
        return;
    }
    loading_ = false;
    savedScreenshotImage_ = {};
    const char* reason = "unreadable";
    // Rethrown only to learn the type: an UnreadableScreenshot brings its reason for the log,
    // anything else is logged as "unreadable".
    try {
        std::rethrow_exception(error);
    } catch (const UnreadableScreenshot& refused) {
        reason = refused.reason();
    } catch (...) {
    }
    // One line, whatever the decoder would have had to say about the file.
    qCWarning(lcCapture, "cannot open the saved screenshot %s: %s",
              qUtf8Printable(foreigntext::clean(savedScreenshotPath_, 4096)), reason);
    Q_EMIT errorOccurred(unreadableFileMessage(savedScreenshotPath_));
    finishClosing(true);
}

void PreviewEditorSession::keepFailedCapture(const AfterCaptureExportOutcome& outcome) {
    // A capture is never lost: with no window and neither a file nor the
    // clipboard holding it, the preview opens after all, where it can still
    // be saved or copied, and tells what went wrong (copy first, as always).
    QStringList texts;
    for (const auto& error : {outcome.copyError, outcome.saveError}) {
        if (error) {
            texts << error->errorDescription();
        }
    }
    preparePreview();
    showPreview(initialAnnotationEnabled_);
    if (incompleteNotice_) {
        // Under the errors for a while, then for good.
        lastingBanner_ = StatusBannerMessage{*incompleteNotice_, StatusBannerKind::info, true};
    }
    // There is one banner at a time and a second call would replace the first, so both errors are
    // joined into one text.
    showStatusBanner(texts.join(QLatin1Char(' ')), StatusBannerKind::error);
    Q_EMIT windowShownAfterAll();
}

// Runs its work once: a preview that exists is left alone, so several paths may call this without
// checking first.
void PreviewEditorSession::preparePreview() {
    if (phase_ == OperationPhase::closed || !preview_.isNull() || image_.isNull()) {
        return;
    }
    preview_ = makePreviewBitmap(image_, kPreviewMaxPixelDimension);
    // The bitmap may be reduced, but it is paired with the logical size of the full picture.
    rendering_->setImage(preview_, logicalSize());
    rendering_->update(*annotations_);
    QPointer<PreviewEditorSession> self(this);
    rendering_->setOnFailure([self] {
        if (self) {
            self->showStatusBanner(
                QStringLiteral("标注预览生成失败，请重试；马赛克区域继续保持遮挡。"),
                StatusBannerKind::error);
        }
    });
    Q_EMIT changed();
}

void PreviewEditorSession::showPreview(bool initialAnnotationEnabled) {
    // Sized and centred in the part of its monitor that dock panels leave.
    const std::optional<QRectF> visible = visibleFrameNear(anchor_);
    const QSizeF visibleSize = visible ? visible->size() : kFallbackVisibleSize;
    const QSize size = preferredWindowSize(
        pixelSize_, scaleFactor_, visible ? std::optional<QSizeF>(visibleSize) : std::nullopt);

    annotations_->setEnabled(initialAnnotationEnabled);

    QPoint origin(0, 0);
    if (visible) {
        // Centres by halves: in a free area from 0 to 1440, a window 820 wide starts at 720 - 410
        // = 310.
        origin = QPoint(static_cast<int>(std::round(visible->center().x() - size.width() / 2.0)),
                        static_cast<int>(std::round(visible->center().y() - size.height() / 2.0)));
    }
    // A window left on the shelf by an earlier session is reused if there is one. The
    // hide-on-close setting is made only for a new window; a shelved one got it when it was
    // created.
    PreviewWindow* window = services_.windowShelf ? services_.windowShelf->take() : nullptr;
    if (window) {
        window->attachSession(this);
    } else {
        window = new PreviewWindow(this);
        window->setHidesOnClose(services_.windowShelf != nullptr);
    }
    // The minimum never exceeds the free area, so the window still fits on a small monitor.
    window->setMinimumSize(
        QSizeF(std::min(visibleSize.width(), 680.0), std::min(visibleSize.height(), 360.0)));
    window->setGeometry(QRect(origin, size));
    // Made transparent before it is shown, so that it does not flash up ahead of the fade.
    window->setWindowOpacity(0);
    window_ = window;

    windowLayout_->attach(window, window);
    windowLayout_->setToolbarVisible(initialAnnotationEnabled, false);

    if (services_.presenter) {
        services_.presenter->present(window, anchor_);
    } else {
        window->show();
    }
    Q_EMIT changed();

    // Fade in; the activation the presenter asked for completes at its end.
    QPointer<PreviewWindow> shown(window);
    // The window is guarded, but the presenter is held by a plain pointer and has to outlive the
    // fade.
    PreviewWindowPresenter* presenter = services_.presenter;
    auto activate = [shown, presenter] {
        if (shown && presenter) {
            presenter->activatePendingWindow(shown);
        }
    };
    if (!animations::enabled()) {
        window->setWindowOpacity(1);
        activate();
        return;
    }
    // The window is the animation's parent, so a window deleted during the fade takes the
    // animation with it.
    auto* fade = new QPropertyAnimation(window, "windowOpacity", window);
    fade->setDuration(140);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    connect(fade, &QPropertyAnimation::finished, window, activate);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// The timer of the previous banner is cancelled first; otherwise it would fire during the new one
// and cut its time short. When the time is up, a lasting banner comes back if there is one.
void PreviewEditorSession::showStatusBanner(const QString& text, StatusBannerKind kind) {
    if (bannerTask_) {
        services_.scheduler->cancel(*bannerTask_);
        bannerTask_.reset();
    }
    statusBanner_ = StatusBannerMessage{text, kind};
    Q_EMIT changed();
    bannerTask_ = services_.scheduler->callAfter(kBannerDuration, [this] {
        bannerTask_.reset();
        statusBanner_ = lastingBanner_;
        Q_EMIT changed();
    });
}

// Sets no timer: the text stays until dismissStatusBanner, and any temporary banner shown over it
// gives way to it again.
void PreviewEditorSession::showLastingStatusBanner(const QString& text, StatusBannerKind kind) {
    if (bannerTask_) {
        services_.scheduler->cancel(*bannerTask_);
        bannerTask_.reset();
    }
    lastingBanner_ = StatusBannerMessage{text, kind, true};
    statusBanner_ = lastingBanner_;
    Q_EMIT changed();
}

void PreviewEditorSession::dismissStatusBanner() {
    if (!lastingBanner_) {
        return;
    }
    lastingBanner_.reset();
    // A temporary banner may be covering the lasting one. It keeps its remaining time, and nothing
    // follows it.
    if (statusBanner_ && statusBanner_->lasting) {
        statusBanner_.reset();
        Q_EMIT changed();
    }
}

// ---------------------------------------------------------------------------
// Window reactions and closing

void PreviewEditorSession::windowWillStartLiveResize() {
    windowLayout_->finishTransition();
    annotations_->commitTextTransaction();
    // An unfinished stroke is dropped here, while makeExportSnapshot commits it.
    if (annotations_->activeStroke()) {
        annotations_->setActiveStroke(std::nullopt);
    }
}

void PreviewEditorSession::windowDidResignKey() {
    annotations_->commitTextTransaction();
    if (annotations_->activeStroke()) {
        annotations_->setActiveStroke(std::nullopt);
    }
}

// The window is already closing by itself, so finishClosing must not hide or close it a second
// time.
void PreviewEditorSession::windowWillClose() {
    finishClosing(false);
}

void PreviewEditorSession::retake() {
    if (phase_ == OperationPhase::closed) {
        return;
    }
    if (services_.presenter) {
        // Has to come before finishClosing, which dismisses the window through the same presenter.
        services_.presenter->clearReturnApplication();
    }
    // Whoever hears of the finish may let the session go at once.
    const QPointer<PreviewEditorSession> self(this);
    finishClosing(true);
    if (self) {
        Q_EMIT retakeRequested();
    }
}

// The common end for the window's close button, Escape, retake, a finished export and an
// unreadable file. A second call returns at once, so the paths may overlap. closeWindow is false
// when the window itself began the closing.
void PreviewEditorSession::finishClosing(bool closeWindow) {
    if (phase_ == OperationPhase::closed) {
        return;
    }
    // Set directly, because setPhase would also emit changed while pictures and window are still
    // half released. That signal goes out at the end instead.
    phase_ = OperationPhase::closed;
    updateInteractionLock();
    Q_EMIT editingChanged();

    disconnect(exportPreparation_);
    // No result of a running render can match the new number, and recompositionFinished also stops
    // at the closed phase.
    ++compositionGeneration_;
    if (compositionDebounce_) {
        services_.scheduler->cancel(*compositionDebounce_);
        compositionDebounce_.reset();
    }
    waitingRecomposition_.reset();
    composition_.reset();
    if (bannerTask_) {
        services_.scheduler->cancel(*bannerTask_);
        bannerTask_.reset();
    }

    pendingSaveSnapshot_.reset();
    if (QFileDialog* panel = savePanel_.data()) {
        // Rejecting emits the dialog's finished signal, which leads to completeSaveSelection. With
        // the phase closed and the snapshot gone, that call has nothing left to do.
        savePanel_.clear();
        panel->reject();
        panel->deleteLater();
    }

    PreviewWindow* window = window_.data();
    // Cleared early, so nothing reached from the steps below finds a window through the session.
    window_.clear();
    windowLayout_->detach();
    if (window) {
        if (services_.presenter) {
            services_.presenter->dismiss(window);
        }
        window->detachSession();
        if (services_.windowShelf) {
            // Hidden, not closed: a close destroys the native window the
            // next preview is to reuse.
            if (closeWindow) {
                window->hide();
            }
            // The window gives up its content before going on the shelf, where it may wait a long
            // time for the next session.
            window->releaseContent();
            services_.windowShelf->put(window);
        } else {
            if (closeWindow) {
                window->close();
            }
            // Deleted later, because this may be running inside the window's own close event.
            window->deleteLater();
        }
    }

    // A picture still being read is not decoded once the session is gone.
    savedScreenshotImage_.cancel();
    loading_ = false;
    if (spotlightSelection_) {
        spotlightSelection_->invalidate();
    }
    rendering_->close();
    // The pixels are released now and not with the session object, which its owner may keep for
    // longer.
    image_ = QImage();
    preview_ = QImage();
    annotations_->setEnabled(false);
    annotations_->resetSession();
    Q_EMIT changed();
    // Must stay the last step: whoever receives it may destroy the session at once.
    Q_EMIT finished();
}

// ---------------------------------------------------------------------------
// Tools, restyling and zoom

QList<AnnotationToolKind> PreviewEditorSession::availableAnnotationTools() const {
    QList<AnnotationToolKind> tools{AnnotationToolKind::Pen, AnnotationToolKind::Highlighter,
                                    AnnotationToolKind::Rectangle, AnnotationToolKind::Text,
                                    AnnotationToolKind::Mosaic};
    if (behavior_.enableSmartSelection) {
        tools << AnnotationToolKind::Spotlight;
    }
    return tools;
}

// Ends open input before a change of tool or view. Text is committed and an unfinished stroke is
// dropped. False means the text could not be committed, and the caller must then leave everything
// as it is.
bool PreviewEditorSession::settleInput() {
    if (!annotations_->commitTextTransaction()) {
        return false;  // the text stays open for correction
    }
    if (annotations_->activeStroke()) {
        annotations_->setActiveStroke(std::nullopt);
    }
    return true;
}

void PreviewEditorSession::toggleAnnotationTool(AnnotationToolKind tool) {
    if (preview_.isNull() || phase_ != OperationPhase::editing) {
        return;
    }
    if (!availableAnnotationTools().contains(tool)) {
        return;
    }
    // Choosing the tool already in use switches annotating off.
    if (annotations_->isEnabled() && annotations_->tool() == tool) {
        setAnnotationEnabled(false);
        return;
    }
    if (!settleInput()) {
        return;
    }
    // The tool is set first, so annotating starts with the right one. If it is already on, the
    // next call returns early and only the tool changes.
    annotations_->setTool(tool);
    setAnnotationEnabled(true);
}

void PreviewEditorSession::setAnnotationEnabled(bool enabled) {
    if (preview_.isNull() || phase_ != OperationPhase::editing) {
        return;
    }
    if (annotations_->isEnabled() == enabled) {
        return;
    }
    if (!settleInput()) {
        return;
    }
    annotations_->setEnabled(enabled);
    windowLayout_->setToolbarVisible(enabled, true);
    Q_EMIT changed();
}

// Candidates are prepared only while annotating with the spotlight tool and smart selection on. In
// any other state the source just forgets the pointer.
void PreviewEditorSession::syncSpotlightSelection() {
    if (!spotlightSelection_) {
        return;
    }
    if (annotations_->isEnabled() && behavior_.enableSmartSelection &&
        annotations_->tool() == AnnotationToolKind::Spotlight) {
        spotlightSelection_->prepareIfNeeded(image_, logicalSize(), std::max(scaleFactor_, 1.0));
    } else {
        spotlightSelection_->clearPointer();
    }
}

// Records the wish at once, so the steppers show it, and leaves the picture to a later render.
// Text that cannot be committed blocks the change, because the strokes are moved when the new
// picture arrives.
void PreviewEditorSession::setCompositionStyle(const CaptureCompositionStyle& requested) {
    if (phase_ != OperationPhase::editing || !composition_) {
        return;
    }
    if (!annotations_->commitTextTransaction()) {
        return;
    }
    const CaptureCompositionStyle style = clamped(requested);
    // Compared after clamping: asking for a padding of 200 when it is already 160 starts no
    // render.
    if (compositionStyle_ && *compositionStyle_ == style) {
        return;
    }
    if (annotations_->activeStroke()) {
        annotations_->setActiveStroke(std::nullopt);
    }
    windowLayout_->finishTransition();
    compositionStyle_ = style;
    // Set at the request, not when the render starts, so an export asked for during the debounce
    // waits too.
    isComposing_ = true;
    updateInteractionLock();
    Q_EMIT changed();

    // Each request gets its own number, and a result is used only if its number is still the
    // newest.
    const quint64 generation = ++compositionGeneration_;
    if (compositionDebounce_) {
        services_.scheduler->cancel(*compositionDebounce_);
    }
    // Requests that follow each other within the debounce (a held stepper)
    // render only the last one.
    compositionDebounce_ =
        services_.scheduler->callAfter(kRestyleDebounce, [this, generation, style] {
            compositionDebounce_.reset();
            startRecomposition(PendingRecomposition{generation, style});
        });
}

// At most one render runs and at most one request waits. A newer request overwrites the waiting
// one, so styles in between are never rendered.
void PreviewEditorSession::startRecomposition(PendingRecomposition request) {
    if (phase_ == OperationPhase::closed || !composition_) {
        return;
    }
    if (recompositionRunning_) {
        // A render of a tall capture holds hundreds of megabytes: wait for the
        // running one instead of starting another beside it.
        waitingRecomposition_ = request;
        return;
    }
    recompositionRunning_ = true;
    // The worker gets its own shares of these objects, because finishClosing may reset
    // composition_ during the render.
    std::shared_ptr<const CaptureComposition> composition = composition_;
    const std::shared_ptr<const PreviewEditorEnvironment> environment = services_.environment;
    const CaptureCompositionStyle style = request.style;
    QFuture<Recomposed> future = pools::cpu().run([composition, environment, style] {
        Recomposed result;
        try {
            QImage image = environment->recompose(*composition, style);
            if (image.isNull()) {
                throw CaptureError(QStringLiteral("无法生成合成后的截图。"));
            }
            // The reduced preview is made on the worker as well, to keep the costly scaling off
            // the GUI thread.
            result.preview = makePreviewBitmap(image, kPreviewMaxPixelDimension);
            result.image = std::move(image);
        } catch (const CaptureError& error) {
            result.error = error.message();
        } catch (const std::exception&) {
            result.error = QStringLiteral("无法生成合成后的截图。");
        }
        return result;
    });
    const quint64 generation = request.generation;
    futures::onFinished(this, future, [this, generation, style](Recomposed result) {
        recompositionFinished(generation, style, std::move(result));
    });
}

// Takes over the result of a render if it is still wanted and starts the waiting request if it is
// not.
void PreviewEditorSession::recompositionFinished(quint64 generation,
                                                 const CaptureCompositionStyle& style,
                                                 Recomposed result) {
    // Cleared before any test, since the render is over whatever becomes of its result.
    recompositionRunning_ = false;
    if (phase_ == OperationPhase::closed) {
        return;
    }
    if (generation != compositionGeneration_) {
        // Superseded: the newest request owns isComposing. Start it now if
        // it was waiting for this render.
        if (waitingRecomposition_ && waitingRecomposition_->generation == compositionGeneration_) {
            const PendingRecomposition next = *waitingRecomposition_;
            waitingRecomposition_.reset();
            startRecomposition(next);
        } else {
            waitingRecomposition_.reset();
        }
        return;
    }
    waitingRecomposition_.reset();
    if (result.error) {
        // The picture still has the old style, so the steppers go back to it as well.
        compositionStyle_ = appliedStyle_;
        showStatusBanner(QStringLiteral("无法更新截图外观，请重试。"), StatusBannerKind::error);
    } else {
        // Must be read before appliedStyle_ is replaced below, because the shift needs the padding
        // of the picture now going away.
        const double oldPadding = appliedStyle_ ? appliedStyle_->padding : style.padding;
        image_ = result.image;
        pixelSize_ = image_.size();
        preview_ = result.preview;
        rendering_->setImage(preview_, logicalSize());
        const double s = std::max(scaleFactor_, 1.0);
        // Strokes move with the capture as the border grows, by a whole number of pixels: at scale
        // 1.5, padding 5 to 8 gives (12 - 8) / 1.5 = 2.67 points instead of 3.
        const double shift = (std::round(style.padding * s) - std::round(oldPadding * s)) / s;
        annotations_->translateCanvas(shift);
        rendering_->update(*annotations_);
        appliedStyle_ = style;
        exportFormatLabel_ = ImageExportCodec::resolveFormat(image_, behavior_.saveFormat).label;
        // Candidates prepared from the old picture no longer fit, so they are thrown away before
        // syncing prepares new ones if needed.
        if (spotlightSelection_) {
            spotlightSelection_->invalidate();
        }
        syncSpotlightSelection();
    }
    // Cleared before compositionFinished goes out: a waiting export starts from that signal, and
    // makeExportSnapshot refuses while this is set.
    isComposing_ = false;
    updateInteractionLock();
    Q_EMIT changed();
    Q_EMIT compositionFinished();
}

void PreviewEditorSession::toggleZoom() {
    if (preview_.isNull() || phase_ != OperationPhase::editing) {
        return;
    }
    windowLayout_->finishTransition();
    if (!settleInput()) {
        return;
    }
    actualSizeMode_ = !actualSizeMode_;
    Q_EMIT changed();
}

// A click on the empty canvas confirms text only in Editing mode; a transaction in another mode
// goes on.
void PreviewEditorSession::confirmTextFromCanvasBackground() {
    if (phase_ != OperationPhase::editing) {
        return;
    }
    const auto& transaction = annotations_->gesture().textTransaction();
    if (transaction && transaction->mode == AnnotationTextTransaction::Mode::Editing) {
        annotations_->commitTextTransaction();
    }
}

// ---------------------------------------------------------------------------
// Exports

void PreviewEditorSession::copyToClipboard() {
    if (image_.isNull() || phase_ != OperationPhase::editing) {
        return;
    }
    // The moment of the click is the one that counts.
    const ScreenshotClipboard::Request request = services_.exportService->clipboard().makeRequest();
    // The request from the click is carried along, so waiting for a render does not make the copy
    // count as newer than it is.
    whenCompositionReady([this, request] {
        if (auto snapshot = makeExportSnapshot()) {
            runExport(*snapshot,
                      ExportDestination{ExportDestination::Kind::clipboard, request, {}});
        }
    });
}

void PreviewEditorSession::save() {
    whenCompositionReady([this] {
        if (auto snapshot = makeExportSnapshot()) {
            runExport(*snapshot, ExportDestination{});
        }
    });
}

void PreviewEditorSession::saveAs() {
    whenCompositionReady([this] { showSaveDialog(); });
}

// Runs the action at once if no restyle is pending. Otherwise it holds the session in the
// exporting phase until the render ends and returns to editing first, because the actions require
// that phase.
void PreviewEditorSession::whenCompositionReady(std::function<void()> action) {
    if (image_.isNull() || phase_ != OperationPhase::editing) {
        return;
    }
    if (!isComposing_) {
        action();
        return;
    }
    // Remembered for the comparison after the render: if that fails, appliedStyle_ keeps the old
    // style, differs from this one, and the action is dropped.
    const std::optional<CaptureCompositionStyle> asked = compositionStyle_;
    setPhase(OperationPhase::exporting);
    disconnect(exportPreparation_);
    exportPreparation_ = connect(this, &PreviewEditorSession::compositionFinished, this,
                                 [this, asked, action = std::move(action)] {
                                     // The connection serves once; without this, every later
                                     // restyle would export again.
                                     disconnect(exportPreparation_);
                                     if (phase_ == OperationPhase::closed) {
                                         return;
                                     }
                                     setPhase(OperationPhase::editing);
                                     // Export only the picture that was asked for.
                                     if (appliedStyle_ == asked) {
                                         action();
                                     }
                                 });
}

// Ends open input and gathers all an export needs. Returns nothing when the session is busy or the
// text cannot be committed, and in the second case a banner says why.
std::optional<PreviewEditorSession::ExportSnapshot> PreviewEditorSession::makeExportSnapshot() {
    if (image_.isNull() || phase_ != OperationPhase::editing || isComposing_) {
        return std::nullopt;
    }
    windowLayout_->finishTransition();
    if (!annotations_->commitTextTransaction()) {
        showStatusBanner(
            annotations_->textLayoutError().value_or(QStringLiteral("无法完成文本输入")),
            StatusBannerKind::error);
        return std::nullopt;
    }
    // Has to come before the strokes are read below, so that a line still being drawn is part of
    // the export.
    annotations_->commitStroke();
    return ExportSnapshot{image_, scaleFactor_, annotations_->strokes(), behavior_.saveFormat,
                          annotations_->revision()};
}

void PreviewEditorSession::runExport(const ExportSnapshot& snapshot,
                                     const ExportDestination& destination) {
    if (phase_ == OperationPhase::closed) {
        return;
    }
    setPhase(OperationPhase::exporting);
    ScreenshotExportService::AnnotationRender render;
    // Without strokes the function stays empty, which tells the service that there is nothing to
    // draw.
    if (!snapshot.strokes.isEmpty()) {
        // The strokes are captured by value, so the function does not depend on the store when the
        // service calls it.
        render = [strokes = snapshot.strokes](const QImage& image, double scale) {
            return AnnotationRenderer::render(strokes, image, scale);
        };
    }
    QPointer<PreviewEditorSession> self(this);
    auto alive = [self] { return self && self->phase_ != OperationPhase::closed; };
    ScreenshotExportService& service = *services_.exportService;
    switch (destination.kind) {
        case ExportDestination::Kind::clipboard:
            service.copy(snapshot.image, snapshot.scale, render, alive, destination.request,
                         [self](ExportResult<ClipboardCopyOutcome> result) {
                             if (!self) {
                                 return;
                             }
                             if (!result.ok()) {
                                 self->exportFinished(std::nullopt,
                                                      result.error().errorDescription());
                             } else {
                                 // A copy can succeed or be overtaken by newer clipboard content.
                                 // The second is no error and gets its own message.
                                 self->exportFinished(result.value() == ClipboardCopyOutcome::copied
                                                          ? ExportOutcome::copied
                                                          : ExportOutcome::stale,
                                                      std::nullopt);
                             }
                         });
            break;
        case ExportDestination::Kind::file:
        case ExportDestination::Kind::defaultDirectory: {
            auto done = [self](ExportResult<QString> result) {
                if (!self) {
                    return;
                }
                if (!result.ok()) {
                    self->exportFinished(std::nullopt, result.error().errorDescription());
                } else {
                    self->exportFinished(ExportOutcome::saved, std::nullopt);
                }
            };
            if (destination.kind == ExportDestination::Kind::file) {
                service.saveToExplicitPath(snapshot.image, snapshot.scale, render, destination.path,
                                           snapshot.format, alive, done);
            } else {
                service.saveToDefaultDirectory(snapshot.image, snapshot.scale, render,
                                               behavior_.saveDirectoryPath, snapshot.format, alive,
                                               done);
            }
            break;
        }
    }
}

// Exactly one of the two arguments must be set: without an error, outcome is read unchecked. After
// an error the session is back in editing, so the user can try again.
void PreviewEditorSession::exportFinished(std::optional<ExportOutcome> outcome,
                                          const std::optional<QString>& error) {
    if (phase_ == OperationPhase::closed) {
        return;
    }
    setPhase(OperationPhase::editing);
    if (error) {
        Q_EMIT errorOccurred(*error);
        return;
    }
    switch (*outcome) {
        case ExportOutcome::copied:
            if (behavior_.autoCloseAfterCopy) {
                finishClosing(true);
            } else {
                showStatusBanner(QStringLiteral("已复制到剪贴板"), StatusBannerKind::success);
            }
            break;
        case ExportOutcome::saved:
            // A save always closes the preview, while a copy does so only if the preference asks
            // for it.
            finishClosing(true);
            break;
        case ExportOutcome::stale:
            showStatusBanner(QStringLiteral("剪贴板已更新，本次复制未覆盖。"),
                             StatusBannerKind::info);
            break;
    }
}

void PreviewEditorSession::showSaveDialog() {
    std::optional<ExportSnapshot> snapshot = makeExportSnapshot();
    if (!snapshot) {
        return;
    }
    // The picture is fixed before the dialog opens, so what gets saved is what was there when the
    // user asked.
    pendingSaveSnapshot_ = snapshot;
    setPhase(OperationPhase::choosingSaveLocation);
    const ResolvedImageFormat format =
        ImageExportCodec::resolveFormat(snapshot->image, snapshot->format);
    // The desktop's own dialog where the platform offers one.
    auto* panel = new QFileDialog(window_.data());
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setWindowTitle(QStringLiteral("另存为"));
    panel->setDirectory(behavior_.saveDirectoryPath);
    // Both kinds on offer, the one a save would write chosen; choosing the
    // other gives the proposed name its extension (the extension decides
    // what is written).
    const QString pngFilter = QStringLiteral("PNG 图片 (*.png)");
    const QString jpegFilter = QStringLiteral("JPEG 图片 (*.jpg *.jpeg)");
    panel->setNameFilters({pngFilter, jpegFilter});
    const bool jpeg = format.fileExtension == QLatin1String("jpg");
    panel->selectNameFilter(jpeg ? jpegFilter : pngFilter);
    panel->setDefaultSuffix(format.fileExtension);
    panel->selectFile(QStringLiteral("Klipta-") +
                      ImageExportCodec::formattedTimestamp(QDateTime::currentDateTime()) +
                      QLatin1Char('.') + format.fileExtension);
    connect(panel, &QFileDialog::filterSelected, panel, [panel, jpegFilter](const QString& filter) {
        const QString extension =
            filter == jpegFilter ? QStringLiteral("jpg") : QStringLiteral("png");
        panel->setDefaultSuffix(extension);
        // Only a picture extension is replaced: "shot.png" becomes "shot.jpg", while "notes.v2"
        // keeps its whole name and becomes "notes.v2.jpg".
        const QFileInfo proposed(panel->selectedFiles().value(0));
        if (proposed.fileName().isEmpty()) {
            return;
        }
        const QString suffix = proposed.suffix().toLower();
        const bool image = suffix == QLatin1String("png") || suffix == QLatin1String("jpg") ||
                           suffix == QLatin1String("jpeg");
        panel->selectFile((image ? proposed.completeBaseName() : proposed.fileName()) +
                          QLatin1Char('.') + extension);
    });
    savePanel_ = panel;
    QPointer<PreviewEditorSession> self(this);
    QPointer<QFileDialog> weakPanel(panel);
    // Reduces the dialog's answer to a path or nothing. Both the session and the dialog may be
    // gone by then, so both are tested.
    auto complete = [self, weakPanel](int response) {
        if (!self) {
            return;
        }
        std::optional<QString> path;
        if (response == QDialog::Accepted && weakPanel && !weakPanel->selectedFiles().isEmpty()) {
            path = weakPanel->selectedFiles().constFirst();
        }
        self->completeSaveSelection(path);
    };
    // With a window the dialog opens without blocking and answers by signal. Without one, exec
    // runs its own event loop and the answer is handed over directly.
    if (window_) {
        panel->setWindowModality(Qt::WindowModal);
        connect(panel, &QDialog::finished, this, complete);
        panel->open();
    } else {
        complete(panel->exec());
    }
}

// The first answer counts. It takes the snapshot away, so a second call, such as the one in
// handleEscape after the dialog's own signal, returns here.
void PreviewEditorSession::completeSaveSelection(std::optional<QString> path) {
    if (phase_ != OperationPhase::choosingSaveLocation || !pendingSaveSnapshot_) {
        return;
    }
    const ExportSnapshot snapshot = *pendingSaveSnapshot_;
    pendingSaveSnapshot_.reset();
    if (QFileDialog* panel = savePanel_.data()) {
        savePanel_.clear();
        // Deleted later, because this can run inside the dialog's own finished signal.
        panel->deleteLater();
    }
    if (!path || path->isEmpty()) {
        setPhase(OperationPhase::editing);
        return;
    }
    runExport(snapshot, ExportDestination{ExportDestination::Kind::file, std::nullopt, *path});
}

// Escape undoes one layer at a time: an open save dialog, then text or a stroke in progress, then
// the window itself.
void PreviewEditorSession::handleEscape() {
    if (phase_ == OperationPhase::choosingSaveLocation) {
        if (QFileDialog* panel = savePanel_.data()) {
            panel->reject();
        }
        // As a rule the rejected dialog has already led here and this call does nothing. It still
        // brings the session back to editing if the dialog is gone.
        completeSaveSelection(std::nullopt);
        return;
    }
    if (phase_ != OperationPhase::editing) {
        return;  // an export runs: Escape waits for it
    }
    if (annotations_->hasActiveInput()) {
        annotations_->cancelCurrentInput();
        return;
    }
    // Nothing in progress: Escape closes the window, as its close button
    // ("关闭 (Esc)") does.
    finishClosing(true);
}

// ---------------------------------------------------------------------------
// Pure helpers

QSize PreviewEditorSession::preferredWindowSize(const QSize& pixelSize, double scale,
                                                std::optional<QSizeF> visibleSize) {
    const QSizeF visible = visibleSize.value_or(kFallbackVisibleSize);
    // A picture without pixels gives nothing to measure, so the window gets a fixed size.
    if (pixelSize.width() <= 0 || pixelSize.height() <= 0) {
        return QSize(820, 580);
    }
    const double s = std::max(scale, 1.0);
    // The top bar is 46 points high, the footer 36; 8 more below the image.
    const QSizeF content(pixelSize.width() / s + 32, pixelSize.height() / s + 46 + 8 + 36);
    const QSizeF maximum(std::min(0.8 * visible.width(), 1120.0),
                         std::min(0.8 * visible.height(), 780.0));
    const QSizeF minimum(std::min(visible.width(), 680.0), std::min(visible.height(), 360.0));
    // One factor for both sides, never enlarging. For 2880 by 1800 pixels at scale 2 on a free
    // area of 1440 by 900, the content is 1472 by 990, the maximum 1120 by 720 and f = 720 / 990,
    // which gives 1071 by 720.
    const double f =
        std::min({maximum.width() / content.width(), maximum.height() / content.height(), 1.0});
    auto side = [f](double length, double most, double least) {
        // The minimum is applied last and wins. In a free area 700 wide the maximum is 560 and the
        // minimum 680, an order of bounds that std::clamp does not allow.
        return static_cast<int>(std::max(std::min(std::round(f * length), most), least));
    };
    return QSize(side(content.width(), maximum.width(), minimum.width()),
                 side(content.height(), maximum.height(), minimum.height()));
}

QImage PreviewEditorSession::makePreviewBitmap(const QImage& image, int maxPixelDimension) {
    const int longest = std::max(image.width(), image.height());
    if (longest <= maxPixelDimension || longest <= 0) {
        return image;
    }
    const double ratio = static_cast<double>(maxPixelDimension) / longest;
    // A thin picture must not lose a side: 4000 by 1 pixels reduced to 1000 would round to a
    // height of 0, which Qt turns into a null image.
    const int width = std::max(1, static_cast<int>(std::round(ratio * image.width())));
    const int height = std::max(1, static_cast<int>(std::round(ratio * image.height())));
    QImage scaled = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // If scaling fails, the full picture serves as its own preview.
    return scaled.isNull() ? image : scaled;
}

double PreviewEditorSession::scaleForResolution(std::optional<double> dotsPerInch) {
    if (dotsPerInch && *dotsPerInch > 0 && std::isfinite(*dotsPerInch)) {
        // Resolution is measured against 72 dots per inch and rounded to a whole scale: 144 gives
        // 2, 96 gives 1.33 and so 1. A lower value never goes below 1.
        return std::max(1.0, std::round(*dotsPerInch / 72.0));
    }
    // A file that records no resolution says nothing of a display: one
    // pixel a point, as any picture viewer shows it.
    return 1;
}

QString PreviewEditorSession::unreadableFileMessage(const QString& path) {
    // The name is the file system's, not ours: no line breaks or direction
    // marks reach the banner.
    const QString name = foreigntext::clean(QFileInfo(path).fileName());
    const QString message = QStringLiteral("无法打开截图文件。");
    return name.isEmpty() ? message : message + QStringLiteral("（") + name + QStringLiteral("）");
}

// Checks and decodes on the calling thread and throws on failure; readSavedScreenshot does the
// same work in the background.
CaptureResult PreviewEditorSession::readExistingImage(const QString& path) {
    return decodePicture(checkPicture(path));
}

PreviewEditorSession::SavedScreenshotRead PreviewEditorSession::readSavedScreenshot(
    const QString& path) {
    // Shared pointers, because QPromise cannot be copied and the task handed to the pool may have
    // to be.
    auto header = std::make_shared<QPromise<ExistingImageHeader>>();
    auto image = std::make_shared<QPromise<CaptureResult>>();
    header->start();
    image->start();
    SavedScreenshotRead read{header->future(), image->future()};
    // Errors are handed on as thrown: the pool's own wrapping would turn
    // them into QUnhandledException, whose text is "std::exception".
    (void)pools::io().run([path, header, image] {
        std::optional<CheckedPicture> picture;
        try {
            picture = checkPicture(path);
            header->addResult(picture->header);
        } catch (...) {
            header->setException(std::current_exception());
            // Both futures get the error, so a caller that watches only the image still learns of
            // a file refused at its header.
            image->setException(std::current_exception());
        }
        header->finish();
        // The one place where a cancel saves work: a decode that has begun runs to its end.
        if (picture && !image->isCanceled()) {
            try {
                image->addResult(decodePicture(std::move(*picture)));
            } catch (...) {
                image->setException(std::current_exception());
            }
        }
        // Reached on every path, including cancelled and failed reads; a future left unfinished
        // would keep its listeners waiting for ever.
        image->finish();
    });
    return read;
}

}  // namespace klipta
