// What the annotation canvas paints: the renderer's bitmap, the strokes the
// bitmap does not contain yet as vectors, the gesture in progress, a text in
// motion and the frame of the selected text. Heavy effects (pixelation, blur,
// spotlight dimming) only ever come with the renderer's background frame.

#include <algorithm>
#include <cmath>

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include "annotation/AnnotationRenderer.h"
#include "annotation/AnnotationStore.h"
#include "annotation/PreviewRenderController.h"
#include "canvas/AnnotationCanvasView.h"
#include "canvas/AnnotationTextView.h"
#include "canvas/CanvasMarks.h"
#include "core/FutureContinuation.h"
#include "platform/Concurrency.h"
#include "ui/ColorTokens.h"

namespace klipta {

namespace canvasmarks {

QColor accent(double alpha) {
    return withOpacity(AppAccent::primary(), alpha);
}

double perView(double value, double sx, double fallback) {
    return sx > 0.001 ? value / sx : fallback;
}

QRectF boundingBox(const QList<QPointF>& points, qsizetype from) {
    from = std::max<qsizetype>(from, 0);
    if (from >= points.size()) {
        return {};
    }
    double left = points[from].x();
    double right = left;
    double top = points[from].y();
    double bottom = top;
    for (qsizetype i = from + 1; i < points.size(); ++i) {
        left = std::min(left, points[i].x());
        right = std::max(right, points[i].x());
        top = std::min(top, points[i].y());
        bottom = std::max(bottom, points[i].y());
    }
    return QRectF(left, top, right - left, bottom - top);
}

}  // namespace canvasmarks

namespace {

constexpr double kTiny = 0.001;

// The smallest rectangle with whole coordinates that holds `rect`.
QRectF integral(const QRectF& rect) {
    const double left = std::floor(rect.left());
    const double top = std::floor(rect.top());
    return QRectF(left, top, std::ceil(rect.right()) - left, std::ceil(rect.bottom()) - top);
}

// A dashed accent rectangle of one view point, dashes of `on` and `off` view points.
void strokeDashedRect(QPainter& painter, const QRectF& rect, double sx, double on, double off) {
    QPen pen(canvasmarks::accent());
    const double width = canvasmarks::perView(1, sx, 1000);
    pen.setWidthF(width);
    // Dash lengths are in units of the pen's width.
    pen.setDashPattern({on, off});
    pen.setDashOffset(0);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect);
}

// Where drawing a stroke with the annotation renderer can leave marks, in
// logical points; nothing when that is not known (it is then always drawn).
std::optional<QRectF> paintedBounds(const AnnotationStroke& stroke, double pixelsPerPoint) {
    const double pixel = 1 / std::max(pixelsPerPoint, kTiny);
    switch (stroke.tool) {
        case AnnotationToolKind::Pen:
        case AnnotationToolKind::Highlighter: {
            if (stroke.points.isEmpty()) {
                return std::nullopt;
            }
            const QRectF box = canvasmarks::boundingBox(stroke.points, 0);
            const double grow = stroke.lineWidth / 2 + 2 * pixel;
            return box.adjusted(-grow, -grow, grow, grow);
        }
        case AnnotationToolKind::Rectangle:
            if (const std::optional<QRectF> rect = stroke.rectangleRect()) {
                // The line and its soft shadow, a few device pixels wide.
                const double grow = stroke.lineWidth / 2 + 16 * pixel;
                return rect->adjusted(-grow, -grow, grow, grow);
            }
            return std::nullopt;
        case AnnotationToolKind::Text:
            if (const std::optional<QRectF> rect = stroke.textRect()) {
                return rect->adjusted(-2 * pixel, -2 * pixel, 2 * pixel, 2 * pixel);
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

}  // namespace

void AnnotationCanvasView::paintEvent(QPaintEvent* event) {
    if (!(logicalSize_.width() > 0) || !(logicalSize_.height() > 0) || width() <= 0 ||
        height() <= 0) {
        return;
    }
    QPainter painter(this);
    painter.setClipRect(rect());
    const double sx = width() / logicalSize_.width();
    const double sy = height() / logicalSize_.height();

    if (rendering_ && !rendering_->frame().bitmap.isNull()) {
        drawBitmap(painter, rendering_->frame().bitmap);
    }

    // Strokes far from what is repainted (the end of a growing line, say) are skipped.
    const QRectF dirty = event->rect();
    const QRectF logicalDirty(dirty.x() / sx, dirty.y() / sy, dirty.width() / sx,
                              dirty.height() / sy);

    painter.save();
    painter.scale(sx, sy);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    if (rendering_) {
        for (const AnnotationStroke& stroke : rendering_->frame().overlays) {
            if (const std::optional<QRectF> bounds = paintedBounds(stroke, sx);
                bounds && !bounds->intersects(logicalDirty)) {
                continue;
            }
            if (stroke.tool == AnnotationToolKind::Mosaic) {
                if (const std::optional<QRectF> area = stroke.mosaicRect()) {
                    // Covered until the renderer's bitmap brings the pixelation.
                    painter.save();
                    painter.setCompositionMode(QPainter::CompositionMode_Source);
                    painter.fillRect(integral(*area), QColor::fromRgbF(0.5f, 0.5f, 0.5f));
                    painter.restore();
                    continue;
                }
            }
            AnnotationRenderer::draw(stroke, painter, logicalDirty);
        }
    }
    drawGestureLayer(painter, sx, logicalDirty);
    drawTextInMotion(painter);
    drawSelectedTextFrame(painter, sx, sy);
    painter.restore();
}

QSize AnnotationCanvasView::devicePixelSize() const {
    const double ratio = devicePixelRatioF();
    return QSize(static_cast<int>(std::round(width() * ratio)),
                 static_cast<int>(std::round(height() * ratio)));
}

void AnnotationCanvasView::drawBitmap(QPainter& painter, const QImage& bitmap) {
    const QSize pixels = devicePixelSize();
    const QRectF target(0, 0, width(), height());
    if (bitmap.size() == pixels) {
        painter.drawImage(target, bitmap);
        return;
    }
    const bool shrinks = pixels.width() <= bitmap.width() && pixels.height() <= bitmap.height();
    if (!nearestNeighbor_ && shrinks) {
        takeFinishedScaling();
        if (scaled_.sourceKey == bitmap.cacheKey() && !scaled_.image.isNull()) {
            if (scaled_.pixelSize == pixels) {
                painter.drawImage(QPointF(0, 0), scaled_.image);
                return;
            }
            // A resize is under way: stretch the last copy until the new one is ready.
            prepareScaledBitmap(bitmap, pixels);
            painter.save();
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(target, scaled_.image);
            painter.restore();
            return;
        }
        prepareScaledBitmap(bitmap, pixels);
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !nearestNeighbor_);
    painter.drawImage(target, bitmap);
    painter.restore();
}

void AnnotationCanvasView::prepareScaledBitmapAhead() {
    // The first frame of a new window waits for the window manager to map
    // it: a smooth copy started as soon as the size is known is usually
    // ready by then, so that the picture is drawn once, from the copy,
    // instead of stretched first and drawn again when the copy comes.
    // Before the layout has given the canvas its size, there is none to
    // scale to.
    if (nearestNeighbor_ || !testAttribute(Qt::WA_Resized) || !rendering_ ||
        rendering_->frame().bitmap.isNull()) {
        return;
    }
    const QImage& bitmap = rendering_->frame().bitmap;
    const QSize pixels = devicePixelSize();
    const bool shrinks = pixels.width() <= bitmap.width() && pixels.height() <= bitmap.height();
    if (pixels.isEmpty() || bitmap.size() == pixels || !shrinks) {
        return;
    }
    const auto matches = [&](const ScaledBitmap& scaled) {
        return scaled.sourceKey == bitmap.cacheKey() && scaled.pixelSize == pixels;
    };
    if ((matches(scaled_) && !scaled_.image.isNull()) || (scaling_ && matches(*scaling_))) {
        return;
    }
    prepareScaledBitmap(bitmap, pixels);
}

void AnnotationCanvasView::prepareScaledBitmap(const QImage& bitmap, const QSize& pixelSize) {
    ScaledBitmap wanted{bitmap.cacheKey(), pixelSize, false, bitmap};
    if (scaling_) {
        // One copy at a time; the newest wish is taken up when it ends.
        scaling_->image = bitmap;
        scaling_->sourceKey = wanted.sourceKey;
        scaling_->pixelSize = pixelSize;
        return;
    }
    scaling_ = wanted;
    const double ratio = devicePixelRatioF();
    const quint64 id = ++lastScalingJob_;
    QFuture<QImage> job = pools::cpu().run([bitmap, pixelSize, ratio] {
        QImage copy = bitmap.scaled(pixelSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        copy.setDevicePixelRatio(ratio);
        return copy;
    });
    scalingJob_ = ScalingJob{id, wanted.sourceKey, pixelSize, job};
    const qint64 key = wanted.sourceKey;
    futures::onFinished(this, job, [this, id, key, pixelSize](QImage result) {
        if (scalingJob_.id != id) {
            return;  // taken by a paint that came first
        }
        scalingJob_ = ScalingJob();
        std::optional<ScaledBitmap> next = std::exchange(scaling_, std::nullopt);
        if (next && next->sourceKey == key && next->pixelSize == pixelSize) {
            scaled_ = ScaledBitmap{key, pixelSize, false, std::move(result)};
            update();
        } else if (next) {
            prepareScaledBitmap(next->image, next->pixelSize);
        }
    });
}

void AnnotationCanvasView::takeFinishedScaling() {
    // The copy is done, but the news of it waits behind the paint that needs
    // it (the first frame of a window that was just mapped): taken now, the
    // picture is drawn once, from the copy, instead of stretched first and
    // drawn again when the news comes.
    if (!scaling_ || scalingJob_.id == 0 || !scalingJob_.future.isFinished() ||
        scalingJob_.future.resultCount() == 0 || scaling_->sourceKey != scalingJob_.sourceKey ||
        scaling_->pixelSize != scalingJob_.pixelSize) {
        return;
    }
    scaled_ = ScaledBitmap{scalingJob_.sourceKey, scalingJob_.pixelSize, false,
                           scalingJob_.future.result()};
    scaling_.reset();
    scalingJob_ = ScalingJob();
}

void AnnotationCanvasView::drawGestureLayer(QPainter& painter, double sx,
                                            const QRectF& logicalDirty) {
    if (!store_) {
        return;
    }
    if (const std::optional<AnnotationStroke>& active = store_->activeStroke()) {
        std::optional<QRectF> area;
        if (active->tool == AnnotationToolKind::Mosaic) {
            area = active->mosaicRect();
        } else if (active->tool == AnnotationToolKind::Spotlight) {
            area = active->spotlightRect();
        }
        if (!area) {
            // A long line redraws only near its growing end.
            AnnotationRenderer::draw(*active, painter, logicalDirty);
            return;
        }
        painter.save();
        if (active->tool == AnnotationToolKind::Mosaic) {
            painter.fillRect(*area, canvasmarks::accent(0.08));
        }
        strokeDashedRect(painter, *area, sx, 4, 3);
        painter.restore();
        return;
    }
    if (!cachedEnabled_) {
        return;
    }
    const AnnotationToolKind tool = store_->tool();
    const double s = std::max(sx, kTiny);
    if (tool == AnnotationToolKind::Spotlight) {
        const std::optional<smartselection::Candidate> candidate = hoveredCandidate();
        if (!candidate) {
            return;
        }
        QPainterPath outline = candidate->corners.path(candidate->rect, true);
        outline.setFillRule(Qt::WindingFill);
        painter.save();
        painter.fillPath(outline, canvasmarks::accent(0.12));
        QPen pen(canvasmarks::accent());
        pen.setWidthF(2 / s);
        painter.strokePath(outline, pen);
        painter.restore();
        return;
    }
    if ((tool == AnnotationToolKind::Pen || tool == AnnotationToolKind::Highlighter) &&
        hoverLogicalPoint_) {
        const double d = std::max(store_->currentLineWidth(), 4 / s);
        const QRectF square(hoverLogicalPoint_->x() - d / 2, hoverLogicalPoint_->y() - d / 2, d, d);
        const AnnotationColor color = store_->color();
        const bool highlighter = tool == AnnotationToolKind::Highlighter;
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(annotation::drawingColor(color, highlighter ? 0.16 : 0.10));
        painter.drawEllipse(square);
        QPen ring(QColor::fromRgbF(1, 1, 1, 0.78f));
        ring.setWidthF(2 / s);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(ring);
        painter.drawEllipse(square);
        QPen inner(annotation::drawingColor(color, 0.92));
        inner.setWidthF(1 / s);
        painter.setPen(inner);
        painter.drawEllipse(square);
        painter.restore();
    }
}

void AnnotationCanvasView::drawTextInMotion(QPainter& painter) {
    if (!store_ || !rendering_) {
        return;
    }
    const PreviewRenderController::Frame& frame = rendering_->frame();
    const std::optional<AnnotationTextTransaction>& transaction =
        store_->gesture().textTransaction();
    if (transaction && transaction->mode == AnnotationTextTransaction::Mode::Moving &&
        store_->editingTextID() == transaction->draft.id &&
        !frame.annotationIDs.contains(transaction->draft.id)) {
        // The frame has left the text out: it is drawn here where it is dragged.
        AnnotationRenderer::draw(transaction->draft, painter);
        return;
    }
    if (pendingTextPresentation_ &&
        rendering_->phase() == PreviewRenderController::Phase::Rendering &&
        !frame.annotationIDs.contains(pendingTextPresentation_->id) &&
        store_->strokes().contains(*pendingTextPresentation_)) {
        // The moved text, until the frame being rendered brings it.
        AnnotationRenderer::draw(*pendingTextPresentation_, painter);
    }
}

void AnnotationCanvasView::drawSelectedTextFrame(QPainter& painter, double sx, double sy) {
    if (!store_ || store_->tool() != AnnotationToolKind::Text || !store_->selectedTextID()) {
        return;
    }
    const std::optional<AnnotationTextTransaction>& transaction =
        store_->gesture().textTransaction();
    std::optional<AnnotationStroke> stroke;
    if (transaction) {
        stroke = transaction->draft;
    } else {
        for (const AnnotationStroke& stored : store_->strokes()) {
            if (stored.id == *store_->selectedTextID()) {
                stroke = stored;
                break;
            }
        }
    }
    if (!stroke) {
        return;
    }
    const std::optional<QRectF> bounds = selectedTextBounds(*stroke, sx);
    if (!bounds) {
        return;
    }
    const double dx = canvasmarks::perView(2, sx, 2000);
    const double dy = canvasmarks::perView(2, sy, 2000);
    painter.save();
    strokeDashedRect(painter, bounds->adjusted(-dx, -dy, dx, dy), sx, 3, 3);
    painter.restore();
}

std::optional<QRectF> AnnotationCanvasView::selectedTextBounds(const AnnotationStroke& stroke,
                                                               double scale) const {
    if (store_ && textEditor_ && scale > 0) {
        const std::optional<AnnotationTextTransaction>& transaction =
            store_->gesture().textTransaction();
        if (transaction && transaction->mode == AnnotationTextTransaction::Mode::Editing) {
            // The live editor's extent, so the frame grows as the user types.
            const QSizeF size = textEditor_->editingSize() * textEditor_->scale();
            const QPointF origin = textEditor_->geometry().topLeft();
            return QRectF(origin.x() / scale, origin.y() / scale, size.width() / scale,
                          size.height() / scale);
        }
    }
    return stroke.textRect();
}

}  // namespace klipta
