/*
 * Holds an annotation document, its undo and redo histories, and the current tool and style
 * settings, which are loaded at construction and written back by the setters. Input in progress
 * lives in the gesture state: a begin call puts a stroke or text draft there, updates replace it,
 * and a commit moves the result into the document. A document change that can be undone is
 * recorded first and published second, because the history entry is built from the list that
 * publishing replaces. Spotlight sliders work differently, changing stored strokes at once and
 * folding a whole drag into one undo step. Most input calls do nothing while interaction is
 * locked, and starting new input first commits an open text, which can fail when the text does not
 * fit.
 */
#include "annotation/AnnotationStore.h"

#include <algorithm>
#include <cmath>

#include <QLocale>

#include "annotation/AnnotationTextRenderer.h"
#include "core/SettingsStore.h"

namespace klipta {

namespace {

namespace Keys {

const QString tool = QStringLiteral("annotation.tool");
const QString textFontSize = QStringLiteral("annotation.text.fontSize");
const QString mosaicStyle = QStringLiteral("annotation.mosaic.style");
const QString mosaicIntensity = QStringLiteral("annotation.mosaic.intensity");
const QString spotlightZoomScale = QStringLiteral("annotation.spotlight.zoomScale");
const QString spotlightDimAlpha = QStringLiteral("annotation.spotlight.dimAlpha");

// The tool's name is part of the key, so each tool keeps a colour of its own.
QString color(AnnotationToolKind tool) {
    return QStringLiteral("annotation.") + annotation::rawValue(tool) + QStringLiteral(".color");
}

QString strokeSize(AnnotationToolKind tool) {
    return QStringLiteral("annotation.") + annotation::rawValue(tool) +
           QStringLiteral(".strokeSize");
}

}  // namespace Keys

constexpr double kMinFontSize = 16;
constexpr double kMaxFontSize = 40;
constexpr double kMinMosaic = 6;
constexpr double kMaxMosaic = 24;
constexpr double kMinZoom = 1;
constexpr double kMaxZoom = 1.25;
constexpr double kMinDim = 0;
constexpr double kMaxDim = 0.8;
constexpr double kDefaultZoom = 1.08;
constexpr double kDefaultDim = 0.48;
constexpr double kSpotlightCornerRadius = 8;
// Freehand points closer than this to the last one are skipped by updateStroke(), which keeps the
// point list short.
constexpr double kFreehandStep = 1.5;
constexpr double kTextHitMargin = 4;
constexpr double kNewTextRightRoom = 80;
constexpr double kNewTextMaxWidth = 320;

double defaultStrokeSize(AnnotationToolKind tool) {
    switch (tool) {
        case AnnotationToolKind::Pen:
        case AnnotationToolKind::Rectangle:
            return 0.18626;
        case AnnotationToolKind::Highlighter:
            return 0.15;
        // Mosaic, spotlight and text take no line width from the stroke size, so their default has
        // no effect on what they draw.
        default:
            return 0;
    }
}

// A stored number with its default and clamp. A value that does not read as
// a finite number (a stored "nan", say) counts as absent.
double readNumber(const SettingsStore& defaults, const QString& key, double fallback, double low,
                  double high) {
    if (!defaults.contains(key)) {
        return fallback;
    }
    const double value = defaults.doubleValue(key);
    if (!std::isfinite(value)) {
        return fallback;
    }
    // A finite value outside the range is pulled to the nearest limit instead of being dropped: a
    // stored font size of 100 reads as 40, and one of 5 as 16.
    return std::clamp(value, low, high);
}

smartselection::Corners uniformCorners(double radius) {
    return smartselection::Corners{radius, radius, radius, radius};
}

// Shifts x and y by the same distance. The stroke is taken by value, so the caller's copy stays as
// it was.
AnnotationStroke translated(AnnotationStroke stroke, double d) {
    for (QPointF& point : stroke.points) {
        point += QPointF(d, d);
    }
    return stroke;
}

QList<AnnotationStroke> translated(QList<AnnotationStroke> strokes, double d) {
    for (AnnotationStroke& stroke : strokes) {
        stroke = translated(std::move(stroke), d);
    }
    return strokes;
}

// History entries hold whole strokes with absolute points, so they have to move together with the
// document. The index in a removal is a place in the stroke list, not a position on the canvas,
// and stays the same.
AnnotationHistoryEntry translatedEntry(const AnnotationHistoryEntry& entry, double d) {
    return std::visit(
        [d](const auto& e) -> AnnotationHistoryEntry {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, history::Append>) {
                return history::Append{translated(e.stroke, d)};
            } else if constexpr (std::is_same_v<T, history::Clear>) {
                return history::Clear{translated(e.before, d)};
            } else if constexpr (std::is_same_v<T, history::Replace>) {
                return history::Replace{translated(e.before, d), translated(e.after, d)};
            } else if constexpr (std::is_same_v<T, history::ReplaceAll>) {
                return history::ReplaceAll{translated(e.before, d), translated(e.after, d)};
            } else {
                return history::Remove{translated(e.stroke, d), e.index};
            }
        },
        entry);
}

// Returns the first stroke with the id, or -1 when there is none. Callers must test for -1 before
// indexing.
qsizetype indexOfID(const QList<AnnotationStroke>& strokes, const QUuid& id) {
    for (qsizetype i = 0; i < strokes.size(); ++i) {
        if (strokes[i].id == id) {
            return i;
        }
    }
    return -1;
}

}  // namespace

// fittedText() sets this as the layout error when a text cannot be placed within the canvas.
QString AnnotationStore::textDoesNotFitMessage() {
    return QStringLiteral("文字超出截图范围，请减少内容或缩小字号");
}

// The history limit is raised to at least 1, so that record() never trims away the entry it has
// just added. The fields are assigned directly instead of through the setters, so loading emits no
// signals and writes nothing back.
AnnotationStore::AnnotationStore(SettingsStore& defaults, int historyLimit, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      historyLimit_(std::max(1, historyLimit)),
      gesture_(new AnnotationGestureState(this)) {
    // The tool comes first because the colour and stroke size below are looked up under its keys.
    // A missing or unknown name falls back to the pen.
    tool_ = annotation::toolKindFromRawValue(defaults_.stringValue(Keys::tool).value_or(QString()))
                .value_or(AnnotationToolKind::Pen);
    color_ = savedColor(tool_);
    strokeSize_ = savedStrokeSize(tool_);
    textFontSize_ = readNumber(defaults_, Keys::textFontSize, 24, kMinFontSize, kMaxFontSize);
    // Any value other than "blur", a missing one included, means pixelate.
    mosaicStyle_ = defaults_.stringValue(Keys::mosaicStyle) == QStringLiteral("blur")
                       ? MosaicStyle::Blur
                       : MosaicStyle::Pixelate;
    mosaicIntensity_ = readNumber(defaults_, Keys::mosaicIntensity, 12, kMinMosaic, kMaxMosaic);
    spotlightZoomScale_ =
        readNumber(defaults_, Keys::spotlightZoomScale, kDefaultZoom, kMinZoom, kMaxZoom);
    spotlightDimAlpha_ =
        readNumber(defaults_, Keys::spotlightDimAlpha, kDefaultDim, kMinDim, kMaxDim);
}

AnnotationStore::~AnnotationStore() = default;

AnnotationColor AnnotationStore::savedColor(AnnotationToolKind tool) const {
    const std::optional<AnnotationColor> stored =
        annotation::colorFromRawValue(defaults_.stringValue(Keys::color(tool)).value_or(QString()));
    // A stored colour that can be read but is not in this tool's palette is ignored in favour of
    // the tool's default.
    if (stored && annotation::colors(tool).contains(*stored)) {
        return *stored;
    }
    return annotation::defaultColor(tool);
}

double AnnotationStore::savedStrokeSize(AnnotationToolKind tool) const {
    return readNumber(defaults_, Keys::strokeSize(tool), defaultStrokeSize(tool), 0, 1);
}

// --- Mode and styles ------------------------------------------------------

void AnnotationStore::setInteractionLocked(bool locked) {
    // Locking does not close input that is already open. The stroke stays in the gesture state,
    // and commitTextTransaction() returns false while the lock is on and a text is open.
    if (isInteractionLocked_ == locked) {
        return;
    }
    isInteractionLocked_ = locked;
    Q_EMIT isInteractionLockedChanged();
    Q_EMIT changed();
}

void AnnotationStore::setEnabled(bool enabled) {
    if (isEnabled_ != enabled) {
        isEnabled_ = enabled;
        Q_EMIT isEnabledChanged();
        Q_EMIT changed();
    }
    // Runs on each call with false, not just when the flag changes. An open text is committed,
    // while a half-drawn stroke is dropped.
    if (!enabled) {
        commitSpotlightStyleTransaction();
        commitTextTransaction();
        dropActiveStroke();
        setSelectedTextID(std::nullopt);
        setTextLayoutError(std::nullopt);
    }
}

void AnnotationStore::setTool(AnnotationToolKind tool) {
    if (tool == tool_) {
        return;
    }
    tool_ = tool;
    Q_EMIT toolChanged();
    Q_EMIT changed();
    // Edits begun under the old tool are closed before the new tool's styles are loaded. The text
    // is committed, the active stroke is dropped.
    commitSpotlightStyleTransaction();
    commitTextTransaction();
    dropActiveStroke();
    // This has to come before setColor() below. With the text tool, setColor() goes on to
    // applyTextStyle(), which would restyle a text that was still selected.
    setSelectedTextID(std::nullopt);
    setTextLayoutError(std::nullopt);
    defaults_.setValue(Keys::tool, annotation::rawValue(tool));
    // tool_ already holds the new tool, so both setters read and save under that tool's keys and
    // leave the previous tool's settings alone.
    setColor(savedColor(tool));
    setStrokeSize(savedStrokeSize(tool));
}

void AnnotationStore::setColor(AnnotationColor color) {
    if (color_ != color) {
        color_ = color;
        Q_EMIT colorChanged();
        Q_EMIT changed();
    }
    // Saved even when the colour did not change, so a default that was never stored also ends up
    // in the settings.
    defaults_.setValue(Keys::color(tool_), annotation::rawValue(color));
    if (tool_ == AnnotationToolKind::Text) {
        applyTextStyle();
    }
}

// The number setters below clamp the assigned value and write it once. A
// value that is not a finite number is ignored: clamping cannot make it
// valid, and writing it would spoil the stored setting.

void AnnotationStore::setStrokeSize(double size) {
    if (!std::isfinite(size)) {
        return;
    }
    // The size is a place between 0 and 1 on the width curve. Finished strokes keep the width they
    // were begun with, so this affects later strokes only.
    size = std::clamp(size, 0.0, 1.0);
    if (strokeSize_ != size) {
        strokeSize_ = size;
        Q_EMIT strokeSizeChanged();
        Q_EMIT changed();
    }
    defaults_.setValue(Keys::strokeSize(tool_), size);
}

void AnnotationStore::setTextFontSize(double size) {
    if (!std::isfinite(size)) {
        return;
    }
    size = std::clamp(size, kMinFontSize, kMaxFontSize);
    if (textFontSize_ != size) {
        textFontSize_ = size;
        Q_EMIT textFontSizeChanged();
        Q_EMIT changed();
    }
    defaults_.setValue(Keys::textFontSize, size);
    // No check of the tool is needed here, since applyTextStyle() returns at once unless the text
    // tool is active.
    applyTextStyle();
}

// Applies to mosaics begun afterwards: beginStroke() copies the style into the stroke, and stored
// mosaics are not restyled as spotlights are.
void AnnotationStore::setMosaicStyle(MosaicStyle style) {
    if (mosaicStyle_ != style) {
        mosaicStyle_ = style;
        Q_EMIT mosaicStyleChanged();
        Q_EMIT changed();
    }
    defaults_.setValue(Keys::mosaicStyle, annotation::rawValue(style));
}

void AnnotationStore::setMosaicIntensity(double intensity) {
    if (!std::isfinite(intensity)) {
        return;
    }
    // The intensity becomes the line width of new mosaic strokes through currentLineWidth().
    intensity = std::clamp(intensity, kMinMosaic, kMaxMosaic);
    if (mosaicIntensity_ != intensity) {
        mosaicIntensity_ = intensity;
        Q_EMIT mosaicIntensityChanged();
        Q_EMIT changed();
    }
    defaults_.setValue(Keys::mosaicIntensity, intensity);
}

void AnnotationStore::setSpotlightZoomScale(double zoom) {
    if (!std::isfinite(zoom)) {
        return;
    }
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    if (spotlightZoomScale_ != zoom) {
        spotlightZoomScale_ = zoom;
        Q_EMIT spotlightZoomScaleChanged();
        Q_EMIT changed();
    }
    // During a slider drag the value is written once, when the edit closes.
    if (!spotlightStyleSnapshot_) {
        defaults_.setValue(Keys::spotlightZoomScale, zoom);
    }
    // Called even when the value is unchanged, because commitSpotlight() can store a spotlight
    // with a zoom of its own, which this brings into line with the control.
    applySpotlightStyle();
}

void AnnotationStore::setSpotlightDimAlpha(double alpha) {
    if (!std::isfinite(alpha)) {
        return;
    }
    alpha = std::clamp(alpha, kMinDim, kMaxDim);
    if (spotlightDimAlpha_ != alpha) {
        spotlightDimAlpha_ = alpha;
        Q_EMIT spotlightDimAlphaChanged();
        Q_EMIT changed();
    }
    // Held back during a slider edit like the zoom. commitSpotlightStyleTransaction() writes both
    // values when the edit closes.
    if (!spotlightStyleSnapshot_) {
        defaults_.setValue(Keys::spotlightDimAlpha, alpha);
    }
    applySpotlightStyle();
}

double AnnotationStore::currentLineWidth() const {
    if (tool_ == AnnotationToolKind::Mosaic) {
        return mosaicIntensity_;
    }
    // The exponent above 1 gives finer control over thin lines. A size of 0.5 becomes about 0.39,
    // which is a pen width of 7.2 or a highlighter width of 34.8. Over the full range the pen runs
    // from 1.5 to 16 and the highlighter from 16 to 64.
    const double g = std::pow(std::clamp(strokeSize_, 0.0, 1.0), 1.35);
    switch (tool_) {
        case AnnotationToolKind::Spotlight:
            // A spotlight's line width is fixed and does not follow the stroke size.
            return 12;
        case AnnotationToolKind::Highlighter:
            return 16 + 48 * g;
        default:
            return 1.5 + 14.5 * g;
    }
}

QString AnnotationStore::lineWidthLabel() const {
    // Rounding to whole tenths first decides whether a decimal is shown. The default pen width of
    // 2.9998 becomes 30 tenths and reads "3", while 7.19 becomes 72 tenths and reads 7.2 with the
    // locale's decimal sign.
    const double tenths = std::round(currentLineWidth() * 10);
    const QLocale locale;
    if (std::fmod(tenths, 10) == 0) {
        return locale.toString(static_cast<qlonglong>(tenths / 10));
    }
    return locale.toString(tenths / 10, 'f', 1);
}

QString AnnotationStore::mosaicIntensityLabel() const {
    return QString::number(static_cast<qlonglong>(std::round(mosaicIntensity_)));
}

QString AnnotationStore::spotlightDimLabel() const {
    // Rounding matters before the cast, which cuts off the fraction: 0.29 * 100 comes out just
    // below 29 in floating point and would otherwise show as 28%.
    return QString::number(static_cast<qlonglong>(std::round(spotlightDimAlpha_ * 100))) +
           QStringLiteral("%");
}

// --- Document and history -------------------------------------------------

void AnnotationStore::record(AnnotationHistoryEntry entry) {
    // Only the history changes here. The caller publishes the new stroke list itself, or has
    // already done so, as with a slider edit.
    undoHistory_.append(std::move(entry));
    // Beyond the limit the oldest entries go first: with a limit of 3, a fourth action makes the
    // first one permanent.
    if (undoHistory_.size() > historyLimit_) {
        undoHistory_.remove(0, undoHistory_.size() - historyLimit_);
    }
    // Redo entries describe steps from a document state that a new action has just left, so they
    // can no longer be replayed.
    redoHistory_.clear();
}

void AnnotationStore::publishStrokes(QList<AnnotationStroke> strokes,
                                     AnnotationDocumentChange change) {
    // The revision, the kind of change and the list are all set before the signals go out, so an
    // observer that reads them back sees one consistent state. The revision rises even when the
    // new list equals the old one.
    ++revision_;
    lastChange_ = change;
    strokes_ = std::move(strokes);
    Q_EMIT strokesChanged();
    Q_EMIT changed();
}

void AnnotationStore::undo() {
    if (isInteractionLocked_) {
        return;
    }
    // Closing an open slider edit first puts it on top of the history, so this undo takes back the
    // whole drag.
    commitSpotlightStyleTransaction();
    if (hasActiveInput()) {
        // Undo only abandons the stroke or text being made.
        cancelCurrentInput();
        return;
    }
    // The selected text may be about to disappear, so the selection goes before the document
    // changes.
    setSelectedTextID(std::nullopt);
    setTextLayoutError(std::nullopt);
    if (undoHistory_.isEmpty()) {
        return;
    }
    AnnotationHistoryEntry entry = undoHistory_.takeLast();
    redoHistory_.append(entry);
    QList<AnnotationStroke> strokes = strokes_;
    std::visit(
        [&strokes](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            // Dropping the last stroke is enough because entries are undone newest first: whatever
            // was done after the append has been taken back, and the appended stroke is at the end
            // again.
            if constexpr (std::is_same_v<T, history::Append>) {
                // The history never holds an append for an empty document;
                // should it, the document stays as it is.
                if (!strokes.isEmpty()) {
                    strokes.removeLast();
                }
            } else if constexpr (std::is_same_v<T, history::Clear>) {
                strokes = e.before;
            } else if constexpr (std::is_same_v<T, history::Replace>) {
                // Found by id, which an edit keeps, so the stroke's place in the list need not be
                // stored.
                const qsizetype index = indexOfID(strokes, e.before.id);
                if (index >= 0) {
                    strokes[index] = e.before;
                }
            } else if constexpr (std::is_same_v<T, history::ReplaceAll>) {
                strokes = e.before;
            } else {
                // The stroke returns to its old place in the list. The index is kept within the
                // list, so an index of 5 with 3 strokes left inserts at the end.
                strokes.insert(std::min(std::max<qsizetype>(e.index, 0), strokes.size()), e.stroke);
            }
        },
        entry);
    publishStrokes(std::move(strokes), AnnotationDocumentChange::History);
}

void AnnotationStore::redo() {
    // If this records a slider edit, record() empties the redo history and there is nothing left
    // to redo.
    commitSpotlightStyleTransaction();
    // Unlike undo(), redo leaves a stroke or text in progress alone and does nothing.
    if (isInteractionLocked_ || hasActiveInput()) {
        return;
    }
    if (redoHistory_.isEmpty()) {
        return;
    }
    AnnotationHistoryEntry entry = redoHistory_.takeLast();
    undoHistory_.append(entry);
    setSelectedTextID(std::nullopt);
    setTextLayoutError(std::nullopt);
    QList<AnnotationStroke> strokes = strokes_;
    std::visit(
        [&strokes](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, history::Append>) {
                strokes.append(e.stroke);
            } else if constexpr (std::is_same_v<T, history::Clear>) {
                strokes.clear();
            } else if constexpr (std::is_same_v<T, history::Replace>) {
                const qsizetype index = indexOfID(strokes, e.after.id);
                if (index >= 0) {
                    strokes[index] = e.after;
                }
            } else if constexpr (std::is_same_v<T, history::ReplaceAll>) {
                strokes = e.after;
            } else {
                // Redoing a removal goes by id; the stored index serves undo only.
                strokes.removeIf([&e](const AnnotationStroke& s) { return s.id == e.stroke.id; });
            }
        },
        entry);
    publishStrokes(std::move(strokes), AnnotationDocumentChange::History);
}

void AnnotationStore::clearAll() {
    if (isInteractionLocked_) {
        return;
    }
    commitSpotlightStyleTransaction();
    cancelCurrentInput();
    setSelectedTextID(std::nullopt);
    setTextLayoutError(std::nullopt);
    // An empty document records nothing, so undo never has to step over a clear that changed
    // nothing.
    if (strokes_.isEmpty()) {
        return;
    }
    // The entry copies strokes_, so it must be made before the empty list is published.
    record(history::Clear{strokes_});
    publishStrokes({}, AnnotationDocumentChange::History);
}

void AnnotationStore::resetSession() {
    // Thrown away before cancelCurrentInput(), which would otherwise commit it as a history entry.
    // The tool and style settings survive a reset.
    spotlightStyleSnapshot_.reset();
    cancelCurrentInput();
    setSelectedTextID(std::nullopt);
    setTextLayoutError(std::nullopt);
    undoHistory_.clear();
    redoHistory_.clear();
    // Published even when the document was already empty, so observers still learn of the reset
    // and the revision moves on.
    publishStrokes({}, AnnotationDocumentChange::Reset);
}

// --- Strokes and spotlights -----------------------------------------------

void AnnotationStore::setActiveStroke(std::optional<AnnotationStroke> stroke) {
    // The store's observers hear only when input starts or ends; the growing
    // stroke itself is followed through the gesture state.
    if (stroke.has_value() != gesture_->stroke().has_value()) {
        Q_EMIT changed();
    }
    gesture_->setStroke(std::move(stroke));
}

void AnnotationStore::dropActiveStroke() {
    // Nothing is recorded here: a drawn stroke enters the document and its history only through
    // commitStroke().
    if (gesture_->stroke()) {
        setActiveStroke(std::nullopt);
    }
}

bool AnnotationStore::hasActiveInput() const {
    return gesture_->stroke().has_value() || gesture_->textTransaction().has_value();
}

void AnnotationStore::beginStroke(const QPointF& point, bool straightLine, bool onDarkBackground) {
    if (isInteractionLocked_ || tool_ == AnnotationToolKind::Text) {
        return;
    }
    // When the open text does not fit, it stays open and no stroke begins, so typed text is not
    // lost by starting to draw.
    if (!commitTextTransaction()) {
        return;
    }
    AnnotationStroke stroke;
    stroke.id = QUuid::createUuid();
    stroke.tool = tool_;
    stroke.color = color_;
    // Colour, width and the other styles are copied when the stroke begins. Changing a control
    // during the drag does not alter this stroke.
    stroke.lineWidth = currentLineWidth();
    stroke.points = {point};
    // The same modifier means a straight line for line tools and a square for the rectangle. For
    // mosaics and spotlights it has no effect.
    stroke.isStraightLine = straightLine && !annotation::usesSelectionRect(tool_);
    stroke.isSquare = straightLine && tool_ == AnnotationToolKind::Rectangle;
    if (tool_ == AnnotationToolKind::Spotlight) {
        stroke.spotlight = SpotlightAnnotation{uniformCorners(kSpotlightCornerRadius),
                                               std::clamp(spotlightZoomScale_, kMinZoom, kMaxZoom),
                                               std::clamp(spotlightDimAlpha_, kMinDim, kMaxDim)};
    }
    // Strokes of other tools get a fixed value, so the current mosaic setting never makes two of
    // them compare as different.
    stroke.mosaicStyle = tool_ == AnnotationToolKind::Mosaic ? mosaicStyle_ : MosaicStyle::Pixelate;
    stroke.highlighterOnDarkBackground =
        onDarkBackground && tool_ == AnnotationToolKind::Highlighter;
    setActiveStroke(std::move(stroke));
}

void AnnotationStore::updateStroke(const QPointF& point, bool straightLine, bool forceEndpoint) {
    if (isInteractionLocked_ || !gesture_->stroke()) {
        return;
    }
    // Works on a copy and hands the whole stroke back through setActiveStroke() at the end, which
    // is how the gesture state learns of the change.
    AnnotationStroke stroke = *gesture_->stroke();
    if (annotation::usesSelectionRect(stroke.tool)) {
        // Tools that drag out a rectangle keep just two points, the start and the current one, so
        // the list does not grow with the drag.
        const QPointF start = stroke.points.isEmpty() ? point : stroke.points.first();
        stroke.points = {start, point};
        stroke.isSquare = straightLine && stroke.tool == AnnotationToolKind::Rectangle;
    } else {
        // Points are still collected in straight mode, so the hand-drawn course is there if the
        // mode is switched off before the stroke ends.
        stroke.isStraightLine = straightLine;
        if (!stroke.points.isEmpty()) {
            const QPointF last = stroke.points.last();
            const double distance = std::hypot(point.x() - last.x(), point.y() - last.y());
            // From (10, 10), a move to (11, 11) covers about 1.41 and is skipped. With
            // forceEndpoint it is kept, so that the line ends where the pointer did, unless it is
            // the same point again.
            if (distance >= kFreehandStep ||
                (forceEndpoint && !annotation::samePoint(point, last))) {
                stroke.points.append(point);
            }
        }
    }
    setActiveStroke(std::move(stroke));
}

void AnnotationStore::updateActiveStraightMode(bool straight) {
    if (isInteractionLocked_ || !gesture_->stroke()) {
        return;
    }
    AnnotationStroke stroke = *gesture_->stroke();
    // These two have neither a straight nor a square form.
    if (stroke.tool == AnnotationToolKind::Mosaic || stroke.tool == AnnotationToolKind::Spotlight) {
        return;
    }
    // A reference into the local copy, so the change takes effect only when the copy is set back
    // below.
    bool& flag =
        stroke.tool == AnnotationToolKind::Rectangle ? stroke.isSquare : stroke.isStraightLine;
    if (flag == straight) {
        return;
    }
    flag = straight;
    setActiveStroke(std::move(stroke));
}

void AnnotationStore::commitStroke() {
    if (isInteractionLocked_ || !gesture_->stroke()) {
        return;
    }
    AnnotationStroke stroke = *gesture_->stroke();
    // The gesture ends whatever happens next; the copy taken above is what gets checked and
    // stored.
    setActiveStroke(std::nullopt);
    if (stroke.points.isEmpty()) {
        return;
    }
    // A drag that yields no usable rectangle leaves no stroke and no undo step. Pen and
    // highlighter strokes need just one point.
    if ((stroke.tool == AnnotationToolKind::Mosaic && !stroke.mosaicRect()) ||
        (stroke.tool == AnnotationToolKind::Spotlight && !stroke.spotlightRect()) ||
        (stroke.tool == AnnotationToolKind::Rectangle && !stroke.rectangleRect())) {
        return;
    }
    // Recorded before the stroke is moved into the list below; the other way round, the entry
    // would hold a moved-from stroke.
    record(history::Append{stroke});
    QList<AnnotationStroke> strokes = strokes_;
    strokes.append(std::move(stroke));
    publishStrokes(std::move(strokes), AnnotationDocumentChange::Append);
}

void AnnotationStore::cancelCurrentInput() {
    commitSpotlightStyleTransaction();
    std::optional<AnnotationStroke> original;
    // Copied out before the transaction is cleared. The stored text was never touched by the edit,
    // so only the colour and size controls have to be put back.
    if (gesture_->textTransaction()) {
        original = gesture_->textTransaction()->original;
    }
    dropActiveStroke();
    setTextTransaction(std::nullopt);
    if (original && original->text) {
        loadTextStyle(*original);
    }
}

// Adds a finished spotlight in one step, without passing through the gesture state. It works
// whatever tool is active.
void AnnotationStore::commitSpotlight(const QRectF& rect, const smartselection::Corners& corners,
                                      std::optional<double> zoomScale,
                                      std::optional<double> dimAlpha) {
    if (isInteractionLocked_) {
        return;
    }
    if (!commitTextTransaction()) {
        return;
    }
    dropActiveStroke();
    // The finite checks are needed as well as the size checks: comparing NaN with 1 is false, so a
    // NaN width would otherwise pass.
    if (!std::isfinite(rect.width()) || !std::isfinite(rect.height()) || rect.width() < 1 ||
        rect.height() < 1) {
        return;
    }
    // A zoom or dim value that is missing or not finite falls back to the current setting, and the
    // result is clamped either way.
    const double zoom = zoomScale && std::isfinite(*zoomScale) ? *zoomScale : spotlightZoomScale_;
    const double dim = dimAlpha && std::isfinite(*dimAlpha) ? *dimAlpha : spotlightDimAlpha_;
    AnnotationStroke stroke;
    stroke.id = QUuid::createUuid();
    stroke.tool = AnnotationToolKind::Spotlight;
    stroke.color = color_;
    stroke.lineWidth = currentLineWidth();
    // Stored as two opposite corners, the same form a dragged spotlight has.
    stroke.points = {rect.topLeft(), rect.bottomRight()};
    stroke.spotlight = SpotlightAnnotation{corners, std::clamp(zoom, kMinZoom, kMaxZoom),
                                           std::clamp(dim, kMinDim, kMaxDim)};
    record(history::Append{stroke});
    QList<AnnotationStroke> strokes = strokes_;
    strokes.append(std::move(stroke));
    publishStrokes(std::move(strokes), AnnotationDocumentChange::Append);
}

void AnnotationStore::beginSpotlightStyleTransaction() {
    // A second begin during an open edit keeps the first snapshot, so undo returns to the state
    // before the whole drag.
    if (isInteractionLocked_ || spotlightStyleSnapshot_) {
        return;
    }
    const bool hasSpotlight = std::any_of(
        strokes_.cbegin(), strokes_.cend(),
        [](const AnnotationStroke& s) { return s.tool == AnnotationToolKind::Spotlight; });
    // Without a spotlight there is nothing to restyle and no snapshot, so the setters go on
    // writing the settings at each change.
    if (hasSpotlight) {
        spotlightStyleSnapshot_ = strokes_;
    }
}

void AnnotationStore::writeSpotlightSettings() {
    defaults_.setValue(Keys::spotlightZoomScale, spotlightZoomScale_);
    defaults_.setValue(Keys::spotlightDimAlpha, spotlightDimAlpha_);
}

void AnnotationStore::commitSpotlightStyleTransaction() {
    // Written even when no edit is open, since the setters skip the write while a snapshot exists.
    writeSpotlightSettings();
    if (!spotlightStyleSnapshot_) {
        return;
    }
    QList<AnnotationStroke> before = std::move(*spotlightStyleSnapshot_);
    spotlightStyleSnapshot_.reset();
    // Slider steps have already published their strokes, so only the history entry is missing. A
    // drag that ends where it began records nothing.
    if (before != strokes_) {
        record(history::ReplaceAll{std::move(before), strokes_});
    }
}

void AnnotationStore::applySpotlightStyle() {
    if (isInteractionLocked_ || tool_ != AnnotationToolKind::Spotlight) {
        return;
    }
    const double z = spotlightZoomScale_;
    const double d = spotlightDimAlpha_;
    QList<AnnotationStroke> strokes = strokes_;
    bool anyChanged = false;
    for (AnnotationStroke& stroke : strokes) {
        if (stroke.tool != AnnotationToolKind::Spotlight) {
            continue;
        }
        if (stroke.spotlight) {
            // Strokes that already match are left alone; if all of them do, nothing is recorded or
            // published.
            if (stroke.spotlight->zoomScale == z && stroke.spotlight->dimAlpha == d) {
                continue;
            }
            // The corners belong to the single spotlight and are kept; only zoom and dim are
            // shared.
            stroke.spotlight = SpotlightAnnotation{stroke.spotlight->corners, z, d};
        } else {
            // A spotlight without stored values counts as having the default zoom and dim, so it
            // is filled in only when the controls differ from those.
            if (z == kDefaultZoom && d == kDefaultDim) {
                continue;
            }
            stroke.spotlight = SpotlightAnnotation{uniformCorners(kSpotlightCornerRadius), z, d};
        }
        anyChanged = true;
    }
    if (!anyChanged) {
        return;
    }
    // Outside a slider edit each change is an undo step of its own. During one, the snapshot
    // stands in for the old list until the edit is committed.
    if (!spotlightStyleSnapshot_) {
        record(history::ReplaceAll{strokes_, strokes});
    }
    publishStrokes(std::move(strokes), AnnotationDocumentChange::History);
}

void AnnotationStore::translateCanvas(double d) {
    // A non-finite distance would turn every point into NaN and lose the document.
    if (d == 0 || !std::isfinite(d) || hasActiveInput()) {
        return;
    }
    // Both histories move with the document, or undo and redo would put strokes back at their old
    // positions. The shift itself is not recorded and cannot be undone.
    for (AnnotationHistoryEntry& entry : undoHistory_) {
        entry = translatedEntry(entry, d);
    }
    for (AnnotationHistoryEntry& entry : redoHistory_) {
        entry = translatedEntry(entry, d);
    }
    // The stored size belongs to the canvas before the shift. Until a new one is set, fittedText()
    // returns texts unchanged.
    textCanvasSize_.reset();
    publishStrokes(translated(strokes_, d), AnnotationDocumentChange::Reset);
}

// --- Text -------------------------------------------------------------------

void AnnotationStore::setTextInputClient(AnnotationTextInputClient* client, QObject* lifetime) {
    textInputClient_ = client;
    textInputClientLifetime_ = lifetime;
}

AnnotationTextInputClient* AnnotationStore::textInputClient() const {
    // The client is handed out only while the lifetime reference is set, so a client registered
    // with a null lifetime is never returned.
    return textInputClientLifetime_ ? textInputClient_ : nullptr;
}

void AnnotationStore::setSelectedTextID(std::optional<QUuid> id) {
    if (selectedTextID_ == id) {
        return;
    }
    selectedTextID_ = id;
    Q_EMIT selectedTextIDChanged();
    Q_EMIT changed();
}

void AnnotationStore::setEditingTextID(std::optional<QUuid> id) {
    if (editingTextID_ == id) {
        return;
    }
    editingTextID_ = id;
    Q_EMIT editingTextIDChanged();
    Q_EMIT changed();
}

void AnnotationStore::setTextLayoutError(std::optional<QString> message) {
    // Equal messages are not announced again, so typing on in a text that does not fit signals the
    // error once, not at each keystroke.
    if (textLayoutError_ == message) {
        return;
    }
    textLayoutError_ = std::move(message);
    Q_EMIT textLayoutErrorChanged();
    Q_EMIT changed();
}

qsizetype AnnotationStore::indexOf(const QUuid& id, bool textOnly) const {
    for (qsizetype i = 0; i < strokes_.size(); ++i) {
        // With textOnly set, an id that belongs to another kind of stroke counts as not found.
        if (strokes_[i].id == id && (!textOnly || strokes_[i].tool == AnnotationToolKind::Text)) {
            return i;
        }
    }
    return -1;
}

void AnnotationStore::loadTextStyle(const AnnotationStroke& stroke) {
    // The controls show the text's style without writing it back onto the text.
    isLoadingTextStyle_ = true;
    // The flag holds back only applyTextStyle(). Both setters still update the controls and save
    // the values as settings.
    setColor(stroke.color);
    if (stroke.text) {
        setTextFontSize(stroke.text->fontSize);
    }
    isLoadingTextStyle_ = false;
}

void AnnotationStore::setTextTransaction(std::optional<AnnotationTextTransaction> transaction) {
    const std::optional<AnnotationTextTransaction>& old = gesture_->textTransaction();
    if (old.has_value() != transaction.has_value() ||
        (old && transaction && old->mode != transaction->mode)) {
        Q_EMIT changed();
    }
    std::optional<QUuid> oldOriginalID;
    // Read before the new transaction is set, because `old` may refer to the state that is about
    // to be replaced.
    if (old && old->original) {
        oldOriginalID = old->original->id;
    }
    gesture_->setTextTransaction(transaction);
    setTextLayoutError(std::nullopt);
    std::optional<QUuid> editing;
    // The editing id names a text already in the document. A new text has no original, so it stays
    // unset.
    if (transaction && transaction->mode == AnnotationTextTransaction::Mode::Editing &&
        transaction->original) {
        editing = transaction->original->id;
    }
    setEditingTextID(editing);
    // While a transaction is open its draft is selected; on closing, the selection returns to the
    // original text, or to nothing for a new one. Callers that want another result set it
    // afterwards.
    setSelectedTextID(transaction ? std::optional<QUuid>(transaction->draft.id) : oldOriginalID);
}

// Besides the result, this sets the layout error on failure and clears it on success. Without a
// known canvas size there is nothing to fit to, so the stroke comes back as it is and the
// preferred origin is not used.
std::optional<AnnotationStroke> AnnotationStore::fittedText(
    const AnnotationStroke& stroke, std::optional<QPointF> preferredOrigin) {
    if (!textCanvasSize_) {
        return stroke;
    }
    AnnotationStroke copy = stroke;
    if (preferredOrigin) {
        copy.points = {*preferredOrigin};
    }
    std::optional<AnnotationStroke> fitted = AnnotationTextRenderer::fitted(copy, *textCanvasSize_);
    if (!fitted) {
        setTextLayoutError(textDoesNotFitMessage());
        return std::nullopt;
    }
    setTextLayoutError(std::nullopt);
    return fitted;
}

std::optional<QUuid> AnnotationStore::textID(const QPointF& point) const {
    // Goes from the end of the list, so where texts overlap the one added last is found.
    for (qsizetype i = strokes_.size() - 1; i >= 0; --i) {
        const AnnotationStroke& stroke = strokes_[i];
        if (stroke.tool != AnnotationToolKind::Text || !stroke.text || stroke.points.isEmpty()) {
            continue;
        }
        const QRectF box =
            QRectF(stroke.points.first(), AnnotationTextRenderer::size(*stroke.text))
                .adjusted(-kTextHitMargin, -kTextHitMargin, kTextHitMargin, kTextHitMargin);
        // The left and top edges count as inside, the right and bottom ones do not. A text of 60
        // by 20 at (100, 50) is hit from x 96 up to but not including 164, and from y 46 up to but
        // not including 74.
        if (point.x() >= box.left() && point.x() < box.right() && point.y() >= box.top() &&
            point.y() < box.bottom()) {
            return stroke.id;
        }
    }
    return std::nullopt;
}

void AnnotationStore::beginText(const QPointF& point, const QSizeF& canvasSize) {
    if (isInteractionLocked_ || !commitTextTransaction()) {
        return;
    }
    // Set after the commit above, so the previous text is still fitted to the canvas it was
    // written on.
    textCanvasSize_ = canvasSize;
    // On a canvas 1000 wide, a click at x 990 starts the box at 920. On one only 50 wide, the room
    // needed shrinks to 50 and the box starts at 0.
    const double w = canvasSize.width();
    const double h = canvasSize.height();
    // A new box starts at least 80 points from the right edge and one line from
    // the bottom, where the canvas allows.
    const double x =
        std::min(std::max(w - std::min(w, kNewTextRightRoom), 0.0), std::max(point.x(), 0.0));
    // One line is taken as 1.3 times the font size: at size 24 on a canvas 600 high, y goes no
    // lower than 568.8.
    const double y = std::min(std::max(h - 1.3 * textFontSize_, 0.0), std::max(point.y(), 0.0));
    // The width is what remains on the right, up to 320, and at least 1: a box at x 100 of 1000
    // gets 320, one at 920 gets 80.
    const double width = std::max(std::min(w - x, kNewTextMaxWidth), 1.0);

    AnnotationStroke draft;
    draft.id = QUuid::createUuid();
    draft.tool = AnnotationToolKind::Text;
    draft.color = color_;
    draft.lineWidth = 0;
    draft.points = {QPointF(x, y)};
    draft.text = AnnotationText{QString(), textFontSize_, width};
    // If even the empty box cannot be fitted, the draft is used as placed and no error is shown
    // yet.
    draft = AnnotationTextRenderer::fitted(draft, canvasSize).value_or(draft);

    AnnotationTextTransaction transaction;
    transaction.draft = draft;
    transaction.mode = AnnotationTextTransaction::Mode::Editing;
    // The transaction has no original, which is how the commit knows to append a new text. Later
    // fits start from this origin, not from wherever the last fit left the draft.
    transaction.layoutOrigin = draft.points.first();
    setTextTransaction(std::move(transaction));
}

void AnnotationStore::beginTextEditing(const QUuid& id, const QSizeF& canvasSize) {
    if (isInteractionLocked_ || !commitTextTransaction()) {
        return;
    }
    textCanvasSize_ = canvasSize;
    // Looked up after the commit above, which may have added or removed strokes and so shifted the
    // indexes.
    const qsizetype index = indexOf(id, true);
    if (index < 0) {
        return;
    }
    const AnnotationStroke stroke = strokes_[index];
    if (stroke.text) {
        loadTextStyle(stroke);
    }
    AnnotationTextTransaction transaction;
    transaction.original = stroke;
    // Edits go to the draft alone. The stored text stays as it is until the commit, which compares
    // the two.
    transaction.draft = stroke;
    transaction.mode = AnnotationTextTransaction::Mode::Editing;
    if (!stroke.points.isEmpty()) {
        transaction.layoutOrigin = stroke.points.first();
    }
    setTextTransaction(std::move(transaction));
}

void AnnotationStore::beginTextMove(const QUuid& id, const QPointF& point) {
    if (isInteractionLocked_ || !commitTextTransaction()) {
        return;
    }
    const qsizetype index = indexOf(id, true);
    if (index < 0) {
        return;
    }
    const AnnotationStroke stroke = strokes_[index];
    if (stroke.text) {
        loadTextStyle(stroke);
    }
    AnnotationTextTransaction transaction;
    transaction.original = stroke;
    transaction.draft = stroke;
    transaction.mode = AnnotationTextTransaction::Mode::Moving;
    // The anchor is where the drag began; moveText() measures from it. No layout origin is set, so
    // the commit fits the text where the draft then stands.
    transaction.dragAnchor = point;
    setTextTransaction(std::move(transaction));
}

void AnnotationStore::updateText(const QString& string) {
    if (isInteractionLocked_ || !gesture_->textTransaction() ||
        gesture_->textTransaction()->mode == AnnotationTextTransaction::Mode::Moving) {
        return;
    }
    AnnotationTextTransaction transaction = *gesture_->textTransaction();
    if (transaction.draft.text) {
        transaction.draft.text->string = string;
    }
    // If the new string does not fit, the draft keeps it with its previous layout, so the user can
    // shorten the text while the error shows.
    if (std::optional<AnnotationStroke> fitted =
            fittedText(transaction.draft, transaction.layoutOrigin)) {
        transaction.draft = std::move(*fitted);
    }
    // Goes straight to the gesture state, because setTextTransaction() would clear the layout
    // error that fittedText() may just have set.
    gesture_->setTextTransaction(std::move(transaction));
}

void AnnotationStore::moveText(const QPointF& point, const QSizeF& canvasSize) {
    textCanvasSize_ = canvasSize;
    if (isInteractionLocked_ || !gesture_->textTransaction()) {
        return;
    }
    AnnotationTextTransaction transaction = *gesture_->textTransaction();
    if (transaction.mode != AnnotationTextTransaction::Mode::Moving || !transaction.dragAnchor ||
        !transaction.original || transaction.original->points.isEmpty()) {
        return;
    }
    const std::optional<QRectF> box = transaction.original->textRect();
    if (!box) {
        return;
    }
    // The position is worked out afresh from the original and the anchor, so clamping at an edge
    // does not add up over the drag. An origin of (100, 50), an anchor of (110, 60) and a pointer
    // at (150, 80) give (140, 70). The box is kept inside the canvas, or at 0 where it is larger.
    const QPointF origin = transaction.original->points.first();
    const QPointF anchor = *transaction.dragAnchor;
    const double x = std::min(std::max(canvasSize.width() - box->width(), 0.0),
                              std::max(origin.x() + point.x() - anchor.x(), 0.0));
    const double y = std::min(std::max(canvasSize.height() - box->height(), 0.0),
                              std::max(origin.y() + point.y() - anchor.y(), 0.0));
    transaction.draft.points = {QPointF(x, y)};
    const bool moved = !(transaction.draft == *transaction.original);
    const QUuid originalID = transaction.original->id;
    gesture_->setTextTransaction(std::move(transaction));
    // A press without movement leaves the editing id unset.
    if (moved) {
        setEditingTextID(originalID);
    }
}

// Returns true when no text is left open, and false when it has to stay open because of the lock
// or a text that does not fit. Callers that begin new input must stop on false.
bool AnnotationStore::commitTextTransaction() {
    if (!gesture_->textTransaction()) {
        return true;
    }
    if (isInteractionLocked_) {
        return false;
    }
    AnnotationTextTransaction transaction = *gesture_->textTransaction();
    AnnotationStroke draft = transaction.draft;
    if (transaction.mode == AnnotationTextTransaction::Mode::Editing) {
        AnnotationTextInputClient* client = textInputClient();
        // The client's string is taken only when it is editing this very draft, not another text.
        if (client && client->annotationID() == draft.id && draft.text) {
            // Commits characters still being composed by an input method.
            draft.text->string = client->committedText();
        }
    }

    AnnotationStroke finalStroke = draft;
    // Text of nothing but white space counts as empty: a new one vanishes, and an existing one is
    // removed in the branch below.
    if (draft.text && !draft.text->string.trimmed().isEmpty()) {
        std::optional<AnnotationStroke> fitted = fittedText(draft, transaction.layoutOrigin);
        if (!fitted) {
            // Puts the characters fetched from the client into the open transaction, so they
            // survive the failed commit.
            transaction.draft = draft;
            gesture_->setTextTransaction(std::move(transaction));
            return false;
        }
        finalStroke = std::move(*fitted);
        if (!transaction.original) {
            record(history::Append{finalStroke});
            QList<AnnotationStroke> strokes = strokes_;
            strokes.append(finalStroke);
            publishStrokes(std::move(strokes), AnnotationDocumentChange::Append);
        } else if (!(*transaction.original == finalStroke)) {
            // Reached only when something changed, so opening a text and closing it again adds no
            // undo step. If the original is no longer in the document, nothing is recorded.
            const qsizetype index = indexOfID(strokes_, transaction.original->id);
            if (index >= 0) {
                record(history::Replace{*transaction.original, finalStroke});
                QList<AnnotationStroke> strokes = strokes_;
                strokes[index] = finalStroke;
                publishStrokes(std::move(strokes), AnnotationDocumentChange::History);
            }
        }
    } else if (transaction.original) {
        removeText(transaction.original->id);
    }

    setTextTransaction(std::nullopt);
    // Corrects the selection made by setTextTransaction(): a text that was removed or never stored
    // must not stay selected.
    setSelectedTextID(indexOfID(strokes_, finalStroke.id) >= 0
                          ? std::optional<QUuid>(finalStroke.id)
                          : std::nullopt);
    return true;
}

void AnnotationStore::removeText(const QUuid& id) {
    const qsizetype index = indexOf(id, true);
    if (index < 0) {
        return;
    }
    // The index is saved so that undo can put the text back between the same strokes. The entry is
    // made while strokes_ still holds it.
    record(history::Remove{strokes_[index], index});
    QList<AnnotationStroke> strokes = strokes_;
    strokes.remove(index);
    publishStrokes(std::move(strokes), AnnotationDocumentChange::History);
}

void AnnotationStore::deleteSelectedText() {
    const std::optional<AnnotationTextTransaction>& transaction = gesture_->textTransaction();
    // During editing the call is ignored. A move in progress is allowed: its draft is dropped and
    // the stored text deleted.
    if (isInteractionLocked_ ||
        (transaction && transaction->mode == AnnotationTextTransaction::Mode::Editing) ||
        !selectedTextID_) {
        return;
    }
    // Copied first, because closing the transaction below can change selectedTextID_.
    const QUuid id = *selectedTextID_;
    if (transaction) {
        setTextTransaction(std::nullopt);
    }
    removeText(id);
    setSelectedTextID(std::nullopt);
}

void AnnotationStore::applyTextStyle() {
    if (isLoadingTextStyle_ || isInteractionLocked_ || tool_ != AnnotationToolKind::Text) {
        return;
    }
    // With a text open, only its draft is restyled. The history gets one entry when the text is
    // committed, however many style changes were made.
    if (gesture_->textTransaction()) {
        AnnotationTextTransaction transaction = *gesture_->textTransaction();
        transaction.draft.color = color_;
        if (transaction.draft.text) {
            transaction.draft.text->fontSize = textFontSize_;
        }
        if (std::optional<AnnotationStroke> fitted =
                fittedText(transaction.draft, transaction.layoutOrigin)) {
            transaction.draft = std::move(*fitted);
        }
        // The draft takes the new style even when it does not fit. As in updateText(), bypassing
        // setTextTransaction() keeps the error showing.
        gesture_->setTextTransaction(std::move(transaction));
        return;
    }
    if (!selectedTextID_) {
        return;
    }
    const qsizetype index = indexOfID(strokes_, *selectedTextID_);
    if (index < 0) {
        return;
    }
    // A copy, since the history entry and the fallback below both need the text as it was.
    const AnnotationStroke stored = strokes_[index];
    AnnotationStroke restyled = stored;
    restyled.color = color_;
    if (restyled.text) {
        restyled.text->fontSize = textFontSize_;
    }
    // No preferred origin is given, so the fit starts from the text's present position.
    if (std::optional<AnnotationStroke> fitted = fittedText(restyled, std::nullopt)) {
        // Choosing the style the text already has adds no undo step.
        if (!(*fitted == stored)) {
            record(history::Replace{stored, *fitted});
            QList<AnnotationStroke> strokes = strokes_;
            strokes[index] = std::move(*fitted);
            publishStrokes(std::move(strokes), AnnotationDocumentChange::History);
        }
    } else {
        // The controls spring back; the text keeps its style and the message shows.
        loadTextStyle(stored);
    }
}

}  // namespace klipta
