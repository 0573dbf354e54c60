/*
 * Lets tests drive the overlay selection controller with no real keyboard grab, display server or
 * clock. Each fake keeps its state in a Log held by shared_ptr: the controller owns the fake, the
 * fixture holds the same log, so a test can steer and read a fake it no longer owns.
 * OverlayFixture wires the fakes into the controller, turns test calls into requests, mouse events
 * and keys, and collects what selectionFinished emits in reports. A test sets pointer, windows and
 * the logs first, then passes request to begin, because request copies windows when it is called.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include "capture/CaptureSelection.h"
#include "core/CapturePreferences.h"
#include "core/SettingsStore.h"
#include "platform/DesktopChangeMonitor.h"
#include "platform/HotKeyRegistry.h"
#include "platform/ServerFence.h"
#include "selection/OverlayFrozenScreenCover.h"
#include "selection/OverlayKeyboardGrab.h"
#include "selection/OverlaySelectionController.h"
#include "selection/SelectionPanel.h"
#include "selection/SelectionView.h"
#include "support/FakeKeyGrabber.h"
#include "support/FakeScheduler.h"

namespace klipta::test {

// A keyboard grab that succeeds unless told to refuse a number of times.
class FakeKeyboardGrab final : public OverlayKeyboardGrab {
public:
    struct Log {
        // With 2 here the next two grabs fail and the third succeeds, which leaves attempts at 3.
        int refusalsLeft = 0;
        int attempts = 0;
        int releases = 0;
        bool held = false;
        QWidget* holder = nullptr;
    };
    explicit FakeKeyboardGrab(std::shared_ptr<Log> log) : log_(std::move(log)) {}

    bool grab(QWidget* window) override {
        ++log_->attempts;
        if (log_->refusalsLeft > 0) {
            --log_->refusalsLeft;
            return false;
        }
        log_->held = true;
        log_->holder = window;
        return true;
    }
    void release() override {
        // Releasing a grab that is not held is allowed and not counted, so releases tells how many
        // held grabs were ended, not how often release was called.
        if (log_->held) {
            ++log_->releases;
        }
        log_->held = false;
        log_->holder = nullptr;
    }
    bool isHeld() const override { return log_->held; }

private:
    std::shared_ptr<Log> log_;
};

// Smart selection as the test sets it up: whatever candidate and flags the
// test puts in the log, published like the coordinator does after every
// hover.
class FakeSmartSelection final : public smartselection::Coordinating {
public:
    struct Log {
        // Set by beginFrame and dropped by endCapture; outside that span publish does nothing.
        std::function<void()> callback;
        int frames = 0;
        int endCaptures = 0;
        QList<QPointF> hovers;
        QList<int> cycles;
        std::optional<smartselection::Configuration> configuration;
        bool detecting = false;
        bool analyzing = false;
        std::optional<smartselection::Candidate> candidate;
        std::optional<QRectF> scanning;
        QHash<quint32, smartselection::WindowOutlineImage> outlines;

        void publish() {
            if (callback) {
                // Called through a copy because the callback may end the capture, and endCapture
                // clears the member: a std::function must not be destroyed while it runs.
                auto fn = callback;
                fn();
            }
        }
    };
    explicit FakeSmartSelection(std::shared_ptr<Log> log) : log_(std::move(log)) {}

    // Nothing is published here. What a test put in the log beforehand is announced by the first
    // hover.
    void beginFrame(QList<FrozenDisplaySnapshot>, std::function<void()> onStateChange) override {
        ++log_->frames;
        log_->callback = std::move(onStateChange);
    }
    void updateHover(const QPointF& point, const QList<CapturableWindow>&) override {
        log_->hovers << point;
        // Runs the callback before updateHover returns, so its caller must be ready for a state
        // change in the middle of the call.
        log_->publish();
    }
    // Only records the step: the candidate stays what the test set, and nothing is published.
    void cycle(int step) override { log_->cycles << step; }
    void endCapture() override {
        ++log_->endCaptures;
        log_->callback = nullptr;
    }
    void updateConfiguration(const smartselection::Configuration& configuration) override {
        log_->configuration = configuration;
    }
    bool isDetecting() const override { return log_->detecting; }
    bool isAnalyzing() const override { return log_->analyzing; }
    std::optional<smartselection::Candidate> selectedCandidate() const override {
        return log_->candidate;
    }
    std::optional<QRectF> scanningRect() const override { return log_->scanning; }
    std::optional<smartselection::WindowOutlineImage> windowOutline(quint32 id) const override {
        // An id the test put no outline in for gives an empty optional, not an empty outline.
        const auto it = log_->outlines.constFind(id);
        return it == log_->outlines.constEnd() ? std::nullopt : std::optional(*it);
    }

private:
    std::shared_ptr<Log> log_;
};

// A frozen picture of a screen: one flat colour per screen, so that a test
// can tell them apart.
inline FrozenDisplaySnapshot snapshotOf(QScreen* screen, quint32 id, QColor colour) {
    const double scale = screen->devicePixelRatio();
    // The image is in device pixels while the snapshot's geometry stays logical: a 1024 × 768
    // screen at 2× gets a 2048 × 1536 image.
    QImage image((screen->geometry().size() * scale), QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return FrozenDisplaySnapshot{id, screen->geometry(), scale, image};
}

inline CapturableWindow windowWith(quint32 id, QRectF frame,
                                   QString owner = QStringLiteral("App")) {
    CapturableWindow window;
    window.windowID = id;
    window.ownerName = std::move(owner);
    window.frame = frame;
    window.isOnScreen = true;
    return window;
}

// One completion call.
// A display server that takes a frame on the next turn of the event loop,
// or, while `holding`, only when the test says so.
class FakeServerFence final : public ServerFence {
public:
    struct Log {
        // Affects new questions only; those already waiting stay there until answer is called,
        // even after this is switched off.
        bool holding = false;
        // In the order asked. The context is a QPointer, so one destroyed while waiting reads as
        // null instead of dangling.
        std::vector<std::pair<QPointer<QObject>, std::function<void()>>> waiting;
        // The server takes what was sent before the first `count` questions
        // (all of them by default), and answers them.
        void answer(std::size_t count = SIZE_MAX) {
            // The default count is far larger than the list, so it must be cut to the list's size
            // before it is used as an iterator offset.
            count = std::min(count, waiting.size());
            // The answered questions leave the list before any of them is called: a callback may
            // ask again, which appends to waiting and would invalidate iterators into it. Such a
            // new question waits for the next answer.
            std::vector<std::pair<QPointer<QObject>, std::function<void()>>> answered(
                std::make_move_iterator(waiting.begin()),
                std::make_move_iterator(waiting.begin() + std::ptrdiff_t(count)));
            waiting.erase(waiting.begin(), waiting.begin() + std::ptrdiff_t(count));
            for (auto& [context, done] : answered) {
                // A question whose context is gone is dropped without a call, as Qt does with a
                // queued call to a destroyed object.
                if (context) {
                    done();
                }
            }
        }
        std::size_t askedBy(const QObject* context) const {
            // Counts unanswered questions only; an answered one has already left the list.
            return std::size_t(std::count_if(waiting.begin(), waiting.end(),
                                             [&](const auto& w) { return w.first == context; }));
        }
    };

    explicit FakeServerFence(std::shared_ptr<Log> log) : log_(std::move(log)) {}

    void afterSentRequests(QObject* context, std::function<void()> done) override {
        if (log_->holding) {
            log_->waiting.emplace_back(context, std::move(done));
        } else {
            // Queued even though nothing holds it back, so that done never runs inside the call
            // that asked. A test has to process events to see its effect.
            QMetaObject::invokeMethod(context, std::move(done), Qt::QueuedConnection);
        }
    }

private:
    std::shared_ptr<Log> log_;
};

struct Reported {
    std::optional<CaptureSelection> selection;
    std::shared_ptr<FrozenScreenCover> cover;
};

// The controller over two offscreen screens (1280 × 800 at 1× on the left,
// 1024 × 768 at 2× on its right), in-memory settings, a fake keyboard and a
// fake clock.
class OverlayFixture : public ::testing::Test {
protected:
    OverlayFixture() {
        preferences = std::make_unique<CapturePreferences>(
            defaults, std::make_shared<BackgroundImageStorage>(dir.path()));
        auto fakeKeys = std::make_unique<FakeKeyGrabber>();
        // The registry takes ownership below, so this plain pointer is good only as long as the
        // registry lives.
        keys = fakeKeys.get();
        registry = std::make_unique<HotKeyRegistry>(std::move(fakeKeys));
        OverlaySelectionController::Services services;
        services.preferences = preferences.get();
        services.hotKeys = registry.get();
        services.scheduler = &clock;
        services.keyboardGrab = std::make_unique<FakeKeyboardGrab>(grab);
        services.desktopChanges = &desktopChanges;
        // Reads the member at each call, so a test can move the pointer after the controller
        // exists. The mouse helper does not change it.
        services.pointerLocation = [this] { return pointer; };
        services.smartSelection = std::make_unique<FakeSmartSelection>(smart);
        services.serverFence = std::make_unique<FakeServerFence>(server);
        controller = std::make_unique<OverlaySelectionController>(std::move(services));
        QObject::connect(controller.get(), &SelectionController::selectionFinished,
                         [this](const QUuid&, std::optional<CaptureSelection> s,
                                std::shared_ptr<FrozenScreenCover> c) {
                             reports.push_back({std::move(s), std::move(c)});
                         });
    }

    ~OverlayFixture() override {
        // A picked window comes with a cover: the panels it holds go now,
        // not on a turn of the fake clock that never comes.
        for (Reported& report : reports) {
            if (report.cover) {
                report.cover->close();
            }
        }
        // Explicitly first, while reports still exists: it is declared after the controller and
        // would be destroyed before it, and the connected lambda writes to it.
        controller.reset();
        // Deletions asked for with deleteLater would otherwise wait for an event loop and could
        // leave objects behind for the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Left and right go by position in Qt's screen list, so both screens must exist before either
    // is asked for.
    static QScreen* left() { return QGuiApplication::screens().at(0); }
    static QScreen* right() { return QGuiApplication::screens().at(1); }

    SelectionRequest request(CaptureMode mode) const {
        SelectionRequest r;
        r.mode = mode;
        r.windows = windows;
        // The ids 1 and 2 and the colours red and blue follow the order left, right.
        r.frozenDisplays = {snapshotOf(left(), 1, Qt::red), snapshotOf(right(), 2, Qt::blue)};
        r.retainFrozenScreenForCapture = true;
        return r;
    }

    void begin(const SelectionRequest& r) {
        // The toolkit's pointer agrees with the test's: a panel shown under
        // it is entered there.
        QCursor::setPos(pointer.toPoint());
        controller->begin(r);
    }

    SelectionView* viewOn(int screen) const {
        // The index counts the controller's panels, so an overlay must be up.
        return controller->panels().at(screen)->selectionView();
    }

    // A mouse event at a global point, delivered to the view of the screen
    // that holds it (or `target`), with fractional coordinates kept.
    void mouse(QEvent::Type type, QPointF global, Qt::MouseButton button = Qt::LeftButton,
               SelectionView* target = nullptr) {
        if (target == nullptr) {
            // The search does not stop at the first hit. QRectF counts its edges as inside, so a
            // point on the edge two screens share belongs to both, and the later panel gets it.
            for (SelectionPanel* panel : controller->panels()) {
                if (panel->globalFrame().contains(global)) {
                    target = panel->selectionView();
                }
            }
        }
        ASSERT_NE(target, nullptr);
        if (type == QEvent::MouseButtonPress) {
            pressedView = target;
            // Replaces what was held: the helper tracks one button at a time.
            held_ = button;
        } else if (type == QEvent::MouseButtonRelease) {
            // Cleared before the event is built, because Qt's buttons() leaves out the button that
            // a release lets go.
            held_ = Qt::NoButton;
        }
        // The view gets its position relative to its panel: global (1380, 50) on a panel starting
        // at (1280, 0) becomes (100, 50). A move names no button of its own and reports the held
        // one in buttons().
        QMouseEvent event(type, global - target->panel()->globalFrame().topLeft(), global, global,
                          type == QEvent::MouseMove ? Qt::NoButton : button,
                          type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : held_,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
    }

    void drag(QPointF from, QPointF to) {
        mouse(QEvent::MouseButtonPress, from);
        // The move and the release go to the view that got the press, even when the end point is
        // on the other screen, as Qt delivers them while a button is down.
        SelectionView* origin = pressedView;
        mouse(QEvent::MouseMove, to, Qt::LeftButton, origin);
        mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, origin);
    }

    void key(OverlayKey key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Straight to the controller; keys->press takes the road through the hot key registry
        // instead.
        controller->handleKey(key, modifiers);
    }

    MemorySettingsStore defaults;
    QTemporaryDir dir;
    std::unique_ptr<CapturePreferences> preferences;
    FakeKeyGrabber* keys = nullptr;
    std::unique_ptr<HotKeyRegistry> registry;
    FakeScheduler clock;
    std::shared_ptr<FakeKeyboardGrab::Log> grab = std::make_shared<FakeKeyboardGrab::Log>();
    std::shared_ptr<FakeSmartSelection::Log> smart = std::make_shared<FakeSmartSelection::Log>();
    std::shared_ptr<FakeServerFence::Log> server = std::make_shared<FakeServerFence::Log>();
    DesktopChangeMonitor desktopChanges;
    QPointF pointer{200, 200};
    QList<CapturableWindow> windows;
    // Declared after the preferences, registry, clock and change monitor it holds plain pointers
    // to, so that they outlive it.
    std::unique_ptr<OverlaySelectionController> controller;
    std::vector<Reported> reports;
    SelectionView* pressedView = nullptr;

private:
    Qt::MouseButtons held_;
};

}  // namespace klipta::test
