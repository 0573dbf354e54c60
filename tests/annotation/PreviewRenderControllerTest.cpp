/*
 * Tests how the preview controller turns a store's document into frames, each made of a bitmap,
 * overlay strokes, the ids it shows and a revision. Vector strokes can be shown as overlays at
 * once, while mosaics and spotlights go through a render function that works off the test's
 * thread. A fake renderer records every request and can be held, which lets a test look at the
 * state in the middle of a render. Results come back through the event loop, so tests have to pump
 * events while they wait.
 */
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include "AnnotationTestSupport.h"
#include "annotation/PreviewRenderController.h"
#include "support/ImageReference.h"

namespace klipta {
namespace {

using Phase = PreviewRenderController::Phase;

// A renderer that records what it is asked to draw and can be held until the
// test releases it. It paints nothing; it returns a fresh copy of its base.
class FakeRenderer {
public:
    // An image's cacheKey identifies its data without keeping the image: shared copies have the
    // same key, while a deep copy gets a new one.
    struct Call {
        QList<AnnotationStroke> strokes;
        qint64 baseKey;
        double scale;
    };

    PreviewRenderController::RenderFunction function() {
        // The lambda owns a reference to the state, so a render that is still running stays valid
        // after the renderer or the controller is gone. The cancellation argument is ignored on
        // purpose: a cancelled render still delivers an image, and the controller itself has to
        // drop it.
        return [state = state_](const QList<AnnotationStroke>& strokes, const QImage& onto,
                                double scale, Cancellation) -> std::optional<QImage> {
            std::unique_lock lock(state->mutex);
            // Recorded before the wait, so a test can see that a render has begun while it is
            // held.
            state->calls.push_back({strokes, onto.cacheKey(), scale});
            // Waiting gives up the mutex, which keeps calls() and release() usable from the test's
            // thread meanwhile.
            state->condition.wait(lock, [&] { return !state->hold; });
            ++state->finished;
            if (state->fail) {
                return std::nullopt;
            }
            // A deep copy has its own cacheKey, so tests can tell a rendered bitmap from its base.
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
        // Notified after the lock is released, so the woken render can take the mutex straight
        // away.
        state_->condition.notify_all();
    }
    void setFailing(bool fail) {
        std::lock_guard lock(state_->mutex);
        state_->fail = fail;
    }
    std::vector<Call> calls() const {
        // The list is copied under the lock, as a render on another thread may be adding to it.
        std::lock_guard lock(state_->mutex);
        return state_->calls;
    }
    int finished() const {
        std::lock_guard lock(state_->mutex);
        return state_->finished;
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable condition;
        bool hold = false;
        bool fail = false;
        int finished = 0;
        std::vector<Call> calls;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Polls the condition and runs the event loop in between, without which results from the render
// thread would not reach the controller. A condition that already holds returns at once, with no
// events processed; a timeout returns false.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

QSet<QUuid> idsOf(const QList<AnnotationStroke>& strokes) {
    QSet<QUuid> ids;
    for (const AnnotationStroke& s : strokes) {
        ids.insert(s.id);
    }
    return ids;
}

class PreviewRenderControllerTest : public test::StoreTest {
protected:
    // Declared before the controller, which is built from its function. The controller is
    // destroyed first, ahead of the store in the base class.
    FakeRenderer renderer;
    PreviewRenderController controller{renderer.function()};
    QImage source = test::patternImage(200, 100);  // logical 100 × 50 at scale 2

    void start() {
        controller.setImage(source, QSizeF(100, 50));
        controller.observe(&store);
    }
    void waitReady() {
        // Waits for the end of rendering, whether it is Ready or Failed, so tests check the phase
        // themselves. A failed ASSERT leaves only this helper and not the calling test.
        ASSERT_TRUE(waitUntil([&] { return controller.phase() != Phase::Rendering; }));
    }
    // A mosaic cannot be shown as an overlay alone, which makes this the simplest way to force a
    // render.
    void addMosaic(QRectF rect = QRectF(10, 10, 20, 20)) {
        store.setTool(AnnotationToolKind::Mosaic);
        drawStroke(rect.topLeft(), rect.bottomRight());
    }
    void addPen(QPointF a = {1, 1}, QPointF b = {30, 30}) {
        store.setTool(AnnotationToolKind::Pen);
        drawStroke(a, b);
    }
};

TEST_F(PreviewRenderControllerTest, EmptyDocumentShowsTheSourceImage) {
    EXPECT_EQ(controller.phase(), Phase::Empty);
    store.setTool(AnnotationToolKind::Pen);  // moves no revision
    start();
    controller.update(store);
    EXPECT_EQ(controller.phase(), Phase::Ready);
    // The same key means that the frame shares the source image and no copy was rendered.
    EXPECT_EQ(controller.frame().bitmap.cacheKey(), source.cacheKey());
    EXPECT_TRUE(controller.frame().overlays.isEmpty());
    EXPECT_TRUE(controller.frame().annotationIDs.isEmpty());
    EXPECT_EQ(controller.frame().revision, store.revision());
}

TEST_F(PreviewRenderControllerTest, VectorOnlyDocumentIsNeverRasterised) {
    start();
    addPen();
    store.setTool(AnnotationToolKind::Rectangle);
    drawStroke({5, 5}, {40, 30});
    store.undo();
    store.redo();
    controller.update(store);
    // Not even undo and redo may start a render here: all remaining strokes are vector shapes and
    // are shown as overlays over the source.
    EXPECT_TRUE(renderer.calls().empty());
    EXPECT_EQ(controller.phase(), Phase::Ready);
    EXPECT_EQ(controller.frame().bitmap.cacheKey(), source.cacheKey());
    EXPECT_EQ(controller.frame().overlays, store.strokes());
    EXPECT_EQ(controller.frame().revision, store.revision());
}

TEST_F(PreviewRenderControllerTest, AppendedStrokeRendersOnlyTheNewStrokes) {
    start();
    addMosaic();
    waitReady();
    ASSERT_EQ(renderer.calls().size(), 1u);
    EXPECT_EQ(renderer.calls()[0].baseKey, source.cacheKey());
    // 200 pixels across 100 logical points give a scale of 2.
    EXPECT_EQ(renderer.calls()[0].scale, 2);
    const QImage first = controller.frame().bitmap;

    // Held before the stroke is added, so the frame in between can be examined without a race.
    renderer.hold();
    addPen();
    // At once: the new stroke as an overlay over the previous bitmap.
    EXPECT_EQ(controller.phase(), Phase::Rendering);
    EXPECT_EQ(controller.frame().bitmap.cacheKey(), first.cacheKey());
    ASSERT_EQ(controller.frame().overlays.size(), 1);
    EXPECT_EQ(controller.frame().overlays.first(), store.strokes().last());
    EXPECT_EQ(controller.frame().annotationIDs, idsOf(store.strokes()));
    renderer.release();
    waitReady();

    const auto calls = renderer.calls();
    ASSERT_EQ(calls.size(), 2u);
    // Only the pen stroke is drawn, on top of the first result. Afterwards it is part of the
    // bitmap, so it must vanish from the overlays or it would be painted twice.
    EXPECT_EQ(calls[1].strokes, QList<AnnotationStroke>{store.strokes().last()});
    EXPECT_EQ(calls[1].baseKey, first.cacheKey());
    EXPECT_TRUE(controller.frame().overlays.isEmpty());
    EXPECT_EQ(controller.frame().revision, store.revision());
}

TEST_F(PreviewRenderControllerTest, AppendedSpotlightRendersEverythingFromTheSource) {
    start();
    addMosaic();
    waitReady();
    store.setTool(AnnotationToolKind::Spotlight);
    drawStroke({50, 10}, {80, 40});
    waitReady();
    const auto calls = renderer.calls();
    ASSERT_EQ(calls.size(), 2u);
    // Unlike a pen stroke, a spotlight cannot simply be added to the finished bitmap: the render
    // starts again from the source with the whole document.
    EXPECT_EQ(calls[1].strokes, store.strokes());
    EXPECT_EQ(calls[1].baseKey, source.cacheKey());
}

TEST_F(PreviewRenderControllerTest, UndoKeepsTheOldFrameUntilTheRenderEnds) {
    start();
    addMosaic();
    addPen();
    waitReady();
    // A copy, since the controller's frame is replaced when the render ends.
    const PreviewRenderController::Frame before = controller.frame();
    renderer.hold();
    store.undo();
    EXPECT_EQ(controller.phase(), Phase::Rendering);
    // A removed stroke cannot be taken out of the bitmap by an overlay, so the old frame stays up.
    // It keeps its old revision too, which shows that it is behind the store.
    EXPECT_EQ(controller.frame().bitmap.cacheKey(), before.bitmap.cacheKey());
    EXPECT_EQ(controller.frame().revision, before.revision);
    renderer.release();
    waitReady();
    EXPECT_EQ(controller.frame().revision, store.revision());
    EXPECT_EQ(controller.frame().annotationIDs, idsOf(store.strokes()));
}

TEST_F(PreviewRenderControllerTest, SliderEditsDuringARenderCauseExactlyOneMoreRender) {
    start();
    store.setTool(AnnotationToolKind::Spotlight);
    renderer.hold();
    drawStroke({10, 10}, {40, 40});
    // The first render must have begun before the edits; otherwise it could start with the later
    // values and no second one would be needed.
    ASSERT_TRUE(waitUntil([&] { return renderer.calls().size() == 1; }));

    store.beginSpotlightStyleTransaction();
    // The four edits collapse into one pending render that takes the newest state, 1.22. The
    // values between are never drawn.
    for (double zoom : {1.1, 1.15, 1.2, 1.22}) {
        store.setSpotlightZoomScale(zoom);
    }
    store.commitSpotlightStyleTransaction();
    renderer.release();
    waitReady();

    const auto calls = renderer.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].strokes, store.strokes());
    EXPECT_EQ(calls[1].strokes.first().spotlight->zoomScale, 1.22);
    EXPECT_EQ(controller.frame().revision, store.revision());
    EXPECT_EQ(controller.phase(), Phase::Ready);
}

TEST_F(PreviewRenderControllerTest, NewDocumentDuringARenderSupersedesIt) {
    start();
    renderer.hold();
    addMosaic();
    ASSERT_TRUE(waitUntil([&] { return renderer.calls().size() == 1; }));
    addMosaic(QRectF(50, 10, 20, 20));
    // The cancelled render is still running: the new one waits for it.
    QCoreApplication::processEvents();
    // At most one render runs at a time, so the second request must not appear before the first
    // has returned.
    EXPECT_EQ(renderer.calls().size(), 1u);
    renderer.release();
    waitReady();
    const auto calls = renderer.calls();
    ASSERT_EQ(calls.size(), 2u);
    // The second render gets both mosaics, because the first one's result was superseded and is
    // not used as a base.
    EXPECT_EQ(calls[1].strokes, store.strokes());
    EXPECT_EQ(controller.frame().revision, store.revision());
}

TEST_F(PreviewRenderControllerTest, CloseDropsLateResults) {
    start();
    renderer.hold();
    addMosaic();
    ASSERT_TRUE(waitUntil([&] { return renderer.calls().size() == 1; }));
    controller.close();
    // Created after the close, so a signal from the close itself is not counted.
    QSignalSpy frames(&controller, &PreviewRenderController::frameChanged);
    renderer.release();
    ASSERT_TRUE(waitUntil([&] { return renderer.finished() == 1; }));
    // The counter rises just before the render returns, so its result may still be on the way.
    // These rounds give a late delivery the chance to show up.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    EXPECT_EQ(frames.count(), 0);
    EXPECT_EQ(controller.phase(), Phase::Empty);
    EXPECT_TRUE(controller.frame().bitmap.isNull());

    // The store no longer drives it.
    addPen();
    EXPECT_EQ(controller.phase(), Phase::Empty);
}

TEST_F(PreviewRenderControllerTest, DestroyedDuringARenderDropsTheResult) {
    // Kept on the heap so it can be destroyed in the middle of a render. The fixture's own
    // controller is never started here, so the recorded calls come from this one.
    auto doomed = std::make_unique<PreviewRenderController>(renderer.function());
    doomed->setImage(source, QSizeF(100, 50));
    doomed->observe(&store);
    renderer.hold();
    addMosaic();
    ASSERT_TRUE(waitUntil([&] { return renderer.calls().size() == 1; }));
    // The renderer is still held at this point, so a destructor that waited for the render would
    // hang the test.
    doomed.reset();
    renderer.release();
    ASSERT_TRUE(waitUntil([&] { return renderer.finished() == 1; }));
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    // Nothing to see: reaching this point without a crash is the test.
    addPen();
}

TEST_F(PreviewRenderControllerTest, FailedRenderShowsEverythingAsOverlays) {
    int failures = 0;
    controller.setOnFailure([&] { ++failures; });
    // Set before the document changes. The pen needs no render, so the mosaic causes the one
    // failure that is counted.
    renderer.setFailing(true);
    start();
    addPen();
    addMosaic();
    waitReady();
    EXPECT_EQ(controller.phase(), Phase::Failed);
    EXPECT_EQ(failures, 1);
    // The fallback is the untouched source with the complete document on top, mosaic included, so
    // no annotation disappears from view.
    EXPECT_EQ(controller.frame().bitmap.cacheKey(), source.cacheKey());
    EXPECT_EQ(controller.frame().overlays, store.strokes());

    // An unchanged document leaves it failed; the next change renders again.
    controller.update(store);
    EXPECT_EQ(controller.phase(), Phase::Failed);
    renderer.setFailing(false);
    addPen({2, 40}, {60, 40});
    waitReady();
    EXPECT_EQ(controller.phase(), Phase::Ready);
    EXPECT_EQ(failures, 1);
}

TEST_F(PreviewRenderControllerTest, TextEditThatChangesNothingRestoresWithoutRendering) {
    start();
    store.setTool(AnnotationToolKind::Text);
    store.beginText({5, 5}, QSizeF(100, 50));
    store.updateText("hi");
    // The text is committed first and the mosaic after it, so the document needs a rendered bitmap
    // that also contains the text.
    ASSERT_TRUE(store.commitTextTransaction());
    addMosaic();
    waitReady();
    const QUuid textID = store.strokes().first().id;
    const PreviewRenderController::Frame before = controller.frame();
    const std::size_t renders = renderer.calls().size();

    store.setTool(AnnotationToolKind::Text);
    // Opening the edit takes the text out of the frame, since its draft is shown by the editor;
    // this costs one render.
    store.beginTextEditing(textID, QSizeF(100, 50));
    waitReady();  // renders the document without the edited text
    EXPECT_FALSE(controller.frame().annotationIDs.contains(textID));
    EXPECT_EQ(renderer.calls().size(), renders + 1);

    ASSERT_TRUE(store.commitTextTransaction());
    EXPECT_EQ(controller.phase(), Phase::Ready);
    // The same key as before the edit shows that the earlier frame was kept and put back. As
    // nothing was changed, no further render is needed.
    EXPECT_EQ(controller.frame().bitmap.cacheKey(), before.bitmap.cacheKey());
    EXPECT_TRUE(controller.frame().annotationIDs.contains(textID));
    EXPECT_EQ(renderer.calls().size(), renders + 1);
}

TEST_F(PreviewRenderControllerTest, SetImageResetsOnlyForANewImage) {
    start();
    addPen();
    QSignalSpy frames(&controller, &PreviewRenderController::frameChanged);
    // The same image again has the same cacheKey and must not disturb the frame.
    controller.setImage(source, QSizeF(100, 50));
    EXPECT_EQ(frames.count(), 0);
    EXPECT_EQ(controller.frame().overlays.size(), 1);

    // The pixels are equal but the key differs, so this counts as a new image. The frame drops to
    // revision 0 without overlays until the next update brings the document back over the new
    // bitmap.
    const QImage copy = source.copy();
    controller.setImage(copy, QSizeF(100, 50));
    EXPECT_EQ(controller.frame().revision, 0u);
    EXPECT_TRUE(controller.frame().overlays.isEmpty());
    controller.update(store);
    EXPECT_EQ(controller.frame().overlays.size(), 1);
    EXPECT_EQ(controller.frame().bitmap.cacheKey(), copy.cacheKey());
}

}  // namespace
}  // namespace klipta
