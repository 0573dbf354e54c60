#pragma once

// Fixtures of the canvas tests: a real store and a real preview renderer whose
// pixel work can be held, a canvas in a shown and active window, spotlight
// candidates from a list, and mouse input delivered through the window as a
// platform would (hit testing, grabs, double clicks, click focus).

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "annotation/AnnotationStore.h"
#include "annotation/PreviewRenderController.h"
#include "canvas/AnnotationCanvasView.h"
#include "core/Animations.h"
#include "core/SettingsStore.h"
#include "platform/Concurrency.h"
#include "smartselection/interface/SpotlightCandidateSource.h"

namespace klipta::test {

// Renders nothing but a copy of its base; can be held until released and
// counts what it was asked to do.
class HeldRenderer {
public:
    PreviewRenderController::RenderFunction function() {
        return [state = state_](const QList<AnnotationStroke>& strokes, const QImage& onto, double,
                                Cancellation) -> std::optional<QImage> {
            std::unique_lock lock(state->mutex);
            ++state->started;
            state->lastStrokeCount = static_cast<int>(strokes.size());
            state->condition.wait(lock, [&] { return !state->hold; });
            ++state->finished;
            return onto.copy();
        };
    }
    void hold() {
        std::lock_guard lock(state_->mutex);
        state_->hold = true;
    }
    void release() {
        {
            std::lock_guard lock(state_->mutex);
            state_->hold = false;
        }
        state_->condition.notify_all();
    }
    int started() const {
        std::lock_guard lock(state_->mutex);
        return state_->started;
    }
    int finished() const {
        std::lock_guard lock(state_->mutex);
        return state_->finished;
    }
    int lastStrokeCount() const {
        std::lock_guard lock(state_->mutex);
        return state_->lastStrokeCount;
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable condition;
        bool hold = false;
        int started = 0;
        int finished = 0;
        int lastStrokeCount = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Candidates from a list: the pointer hovers the smallest one containing it,
// the wheel steps through the ones containing it.
class ListedCandidates final : public smartselection::SpotlightCandidateSource {
public:
    QList<smartselection::Candidate> candidates;
    int moves = 0;
    int clears = 0;
    QList<int> cycles;

    std::optional<smartselection::Candidate> hoveredCandidate() const override { return hovered_; }
    void movePointer(const QPointF& point) override {
        ++moves;
        pointer_ = point;
        under_.clear();
        for (const smartselection::Candidate& candidate : candidates) {
            if (candidate.rect.contains(point)) {
                under_.append(candidate);
            }
        }
        std::sort(under_.begin(), under_.end(), [](const auto& a, const auto& b) {
            return a.rect.width() * a.rect.height() < b.rect.width() * b.rect.height();
        });
        level_ = 0;
        publish(under_.isEmpty() ? std::nullopt : std::optional(under_.first()));
    }
    void clearPointer() override {
        ++clears;
        pointer_.reset();
        publish(std::nullopt);
    }
    void cycleCandidate(int step) override {
        cycles.append(step);
        if (!pointer_ || under_.isEmpty()) {
            return;
        }
        level_ = std::clamp(level_ + step, 0, static_cast<int>(under_.size()) - 1);
        publish(under_[level_]);
    }

private:
    void publish(std::optional<smartselection::Candidate> candidate) {
        hovered_ = std::move(candidate);
        Q_EMIT hoveredCandidateChanged();
    }
    std::optional<QPointF> pointer_;
    std::optional<smartselection::Candidate> hovered_;
    QList<smartselection::Candidate> under_;
    int level_ = 0;
};

inline smartselection::Candidate candidate(const QRectF& rect, smartselection::Corners corners) {
    smartselection::Candidate result;
    result.rect = rect;
    result.corners = corners;
    result.confidence = 0.9;
    result.source = smartselection::Candidate::Source::outline;
    return result;
}

inline QImage filledImage(const QSize& size, const QColor& color) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// A canvas of `viewSize` over an image of `logicalSize` points, in a shown
// and active window, with annotation on.
class CanvasTest : public ::testing::Test {
protected:
    MemorySettingsStore defaults;
    AnnotationStore store{defaults, 200};
    HeldRenderer renderer;
    PreviewRenderController rendering{renderer.function()};
    ListedCandidates spotlight;
    std::unique_ptr<QWidget> window;
    // The sibling under the canvas: what a disabled canvas lets clicks through to.
    QWidget* beneath = nullptr;
    AnnotationCanvasView* canvas = nullptr;
    QImage image;

    void SetUp() override { animations::setEnabled(false); }

    void TearDown() override {
        renderer.release();
        window.reset();
        rendering.close();
        // Let abandoned renders end before the renderer's state goes.
        pools::cpu().waitForDone();
    }

    // `picture` laid out in a window of `viewSize` that is not shown yet, as
    // a new editor window is while the window manager maps it, with the
    // canvas's work off the GUI thread done.
    void layOutUnshown(const QImage& picture, QSize viewSize) {
        window = std::make_unique<QWidget>();
        window->resize(viewSize);
        canvas = new AnnotationCanvasView(&rendering, nullptr, window.get());
        canvas->setGeometry(QRect(QPoint(0, 0), viewSize));
        canvas->setContent(&store, QSizeF(picture.size()), picture, false);
        pools::cpu().waitForDone();
    }

    void show(QSize viewSize = QSize(800, 600), QSizeF logicalSize = QSizeF(800, 600),
              QImage source = {}, bool withCandidates = true) {
        window = std::make_unique<QWidget>();
        window->resize(viewSize);
        beneath = new QWidget(window.get());
        beneath->setGeometry(QRect(QPoint(0, 0), viewSize));
        image = source.isNull() ? filledImage(logicalSize.toSize(), Qt::white) : source;
        canvas = new AnnotationCanvasView(&rendering, withCandidates ? &spotlight : nullptr,
                                          window.get());
        canvas->setGeometry(QRect(QPoint(0, 0), viewSize));
        store.setEnabled(true);
        canvas->setContent(&store, logicalSize, image, false);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        settle();
    }

    // Runs the deferred syncs the canvas scheduled.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }

    // Lets every render (and the one queued behind it) end and land.
    void waitForRenders() {
        for (int i = 0; i < 100 && rendering.phase() == PreviewRenderController::Phase::Rendering;
             ++i) {
            pools::cpu().waitForDone();
            settle();
        }
        ASSERT_NE(rendering.phase(), PreviewRenderController::Phase::Rendering);
    }

    // Types and commits a text at a view point; returns its id.
    QUuid typeText(QPoint at, const QString& string) {
        store.setTool(AnnotationToolKind::Text);
        click(at);
        settle();
        QTest::keyClicks(canvas->textEditor(), string);
        store.commitTextTransaction();
        settle();
        return store.strokes().last().id;
    }

    void mouse(QTest::MouseAction action, QPoint viewPoint,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* top = canvas->window();
        QTest::mouseEvent(action, top->windowHandle(), Qt::LeftButton, modifiers,
                          canvas->mapTo(top, viewPoint));
    }
    void press(QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier) {
        mouse(QTest::MousePress, p, m);
    }
    void drag(QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier) { mouse(QTest::MouseMove, p, m); }
    void release(QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier) {
        mouse(QTest::MouseRelease, p, m);
    }
    void click(QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier) {
        mouse(QTest::MouseClick, p, m);
    }
    void hover(QPoint p) { mouse(QTest::MouseMove, p); }
};

}  // namespace klipta::test
