/*
 * Runs the capture engine against a live X11 display and checks which windows it offers, what its
 * pictures hold and how its backdrop is stacked. The fixture gives each test an engine and a
 * screen service that share one connection object, plus two sources of windows from other
 * processes: a terminal and a helper program. Tests first wait until those windows are really
 * visible, then query the engine, freeze the displays and hand both results to an asynchronous
 * capture. Waiting goes through QTest::qWaitFor, so the event loop keeps running while a capture
 * is in progress.
 */
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include "capture/BackdropWindow.h"
#include "capture/CaptureEngine.h"
#include "capture/CaptureSelection.h"
#include "platform/Concurrency.h"
#include "platform/X11ScreenService.h"
#include "support/TerminalWindow.h"

namespace klipta {
namespace {

// A window of this process in one flat colour. It has no frame, so its geometry is exactly the
// area it paints and its centre pixel can be compared with the colour.
class Solid : public QWidget {
public:
    explicit Solid(QColor c) : colour_(c) { setWindowFlag(Qt::FramelessWindowHint); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }

private:
    QColor colour_;
};

class CaptureEngineX11Test : public ::testing::Test {
protected:
    // A fatal assertion here makes GoogleTest skip the test body, so tests may use screen_ and
    // engine_ without checking them for null.
    void SetUp() override {
        std::shared_ptr<X11ScreenService> screen = X11ScreenService::open();
        ASSERT_NE(screen, nullptr);
        screen_ = screen;
        engine_ = std::make_unique<CaptureEngine>(screen_);
    }
    // The helper keeps its windows up until it is killed or its input closes. Ending it here keeps
    // them out of the next test's window list.
    void TearDown() override {
        if (foreign_.state() != QProcess::NotRunning) {
            foreign_.kill();
            foreign_.waitForFinished(2000);
        }
    }

    // Shows windows of another process ("WxH+X+Y/RRGGBB" each) and returns
    // their ids once the window list holds all of them at the size asked
    // for and the screen shows them: the window manager takes them in after
    // they are mapped, and a capture reads what the screen shows.
    std::vector<std::uint32_t> startForeignWindows(const QStringList& windows) {
        foreign_.start(QStringLiteral(KLIPTA_FOREIGN_WINDOWS), windows);
        std::vector<std::uint32_t> ids;
        if (!foreign_.waitForStarted(5000)) {
            return ids;
        }
        // Complete lines already buffered are read before waiting, because waitForReadyRead blocks
        // until new data arrives. The loop also ends when nothing comes for five seconds, which
        // leaves the list short.
        while (ids.size() < static_cast<std::size_t>(windows.size()) &&
               (foreign_.canReadLine() || foreign_.waitForReadyRead(5000))) {
            while (foreign_.canReadLine()) {
                ids.push_back(foreign_.readLine().trimmed().toUInt());
            }
        }
        // A partial list is dropped, since ids[i] is matched with windows[i] by position below.
        if (ids.size() != static_cast<std::size_t>(windows.size())) {
            return {};
        }
        // Splits the specification text: "41x41+200+100/30c030" gives "41x41" before the first
        // plus, hence 41 by 41, and "30c030" after the slash, hence the colour #30c030.
        const auto shown = [&](std::uint32_t id, const QString& geometryAndColour) {
            const auto onScreen = screen_->onScreenWindows();
            const auto w = std::find_if(onScreen.begin(), onScreen.end(),
                                        [&](const auto& w) { return w.windowID == id; });
            const QString size = geometryAndColour.section(QLatin1Char('+'), 0, 0);
            // The end check must come first, as the size comparison dereferences the iterator.
            if (w == onScreen.end() ||
                w->frame.size().toSize() != QSize(size.section(QLatin1Char('x'), 0, 0).toInt(),
                                                  size.section(QLatin1Char('x'), 1, 1).toInt())) {
                return false;
            }
            // One pixel at the centre shows both that the window is painted and that nothing of
            // another colour covers it, so windows in one call must not overlap at their centres.
            const QImage centre =
                test::onScreen(*screen_, QRectF(w->frame.center().toPoint(), QSizeF(1, 1)));
            return centre.pixelColor(0, 0) ==
                   QColor(QLatin1Char('#') + geometryAndColour.section(QLatin1Char('/'), 1, 1));
        };
        const bool ready = QTest::qWaitFor(
            [&] {
                for (int i = 0; i < windows.size(); ++i) {
                    if (!shown(ids[static_cast<std::size_t>(i)], windows[i])) {
                        return false;
                    }
                }
                return true;
            },
            10000);
        // A timeout gives an empty list, the same as a failed start, so callers need only compare
        // the number of ids.
        return ready ? ids : std::vector<std::uint32_t>{};
    }

    // The terminal, once it has drawn, as a candidate of the engine.
    std::optional<CapturableWindow> startXterm() {
        // The size counts characters, 80 columns by 24 rows, so the pixel size depends on the font
        // and must be read from the frame.
        const auto started = xterm_.start(*screen_, QStringLiteral("80x24+100+100"));
        if (!started) {
            return std::nullopt;
        }
        // The engine is asked anew and matched by id, because a selection needs the engine's own
        // record of the window. A terminal the engine does not offer also ends as nullopt.
        for (const auto& w : engine_->availableWindowsWithContent().windows) {
            if (w.windowID == started->windowID) {
                return w;
            }
        }
        return std::nullopt;
    }

    // Members are destroyed in reverse order, so the processes and the engine go before the
    // fixture's hold on the screen service.
    std::shared_ptr<ScreenService> screen_;
    std::unique_ptr<CaptureEngine> engine_;
    test::TerminalWindow xterm_;
    QProcess foreign_;
};

TEST_F(CaptureEngineX11Test, OwnWindowsAreAbsentFromTheFrozenPictureAndFromTheCandidates) {
    const auto term = startXterm();
    ASSERT_TRUE(term.has_value()) << "the xterm is a candidate";
    Solid own(Qt::red);
    // An equal inset on each side keeps the widget inside the terminal with about the same centre,
    // so the pixel beneath it belongs to the terminal.
    own.setGeometry(term->frame.toRect().adjusted(60, 60, -60, -60));
    own.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&own));
    // On screen, over the terminal: what the frozen picture must leave out.
    const QRectF ownCentre(own.geometry().center(), QSizeF(1, 1));
    // An expose event does not prove that the pixels have reached the screen, so the test waits to
    // read red there.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return test::onScreen(*screen_, ownCentre).pixelColor(0, 0) == QColor(Qt::red); },
        10000));

    const auto available = engine_->availableWindowsWithContent();
    for (const auto& w : available.windows) {
        EXPECT_FALSE(w.isOwnProcess) << w.windowID;
    }
    const auto frozen = engine_->captureFrozenDisplays(available.content);
    ASSERT_EQ(frozen.size(), 1);
    // A desktop position is used directly as an image position, which relies on the single display
    // starting at the origin with one image pixel per point.
    const QPoint centre = own.geometry().center();
    EXPECT_NE(frozen[0].image.pixelColor(centre), QColor(Qt::red));
    EXPECT_EQ(frozen[0].image.pixelColor(centre), QColor(Qt::white)) << "the xterm beneath";

    // A window-mode capture on a gradient: the xterm alone, composed.
    CaptureSelection selection;
    selection.mode = CaptureMode::window;
    selection.window = *term;
    selection.rect = term->frame;
    BackgroundOptions options;
    options.style = BackgroundStyle::gradient;
    options.padding = 10;
    // The red widget is still over the terminal while this capture runs. The earlier window list
    // and frozen picture are passed in.
    auto future = engine_->captureAsync({.selection = selection,
                                         .background = options,
                                         .preloadedContent = available.content,
                                         .frozenDisplays = frozen,
                                         .initialOnScreenEntries = available.onScreenEntries});
    ASSERT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 10000));
    const CaptureResult result = future.result();
    EXPECT_EQ(result.strategy, CaptureStrategy::liveStandaloneWindow);
    // Padding of 10 on both sides adds 20 to the width and to the height.
    EXPECT_EQ(result.image.size(), term->frame.size().toSize() + QSize(20, 20));
}

// A window is a candidate only when it is more than 40 points both wide and
// high: real windows of another client, sized one point either side.
TEST_F(CaptureEngineX11Test, OnlyWindowsLargerThanFortyPointsAreCandidates) {
    struct Case {
        QString window;
        bool candidate;
    };
    // The cases cover both sides too small, both just large enough, and each side at the limit
    // while the other is long. Their positions leave gaps: the widest, 120 from x 400, ends at 520
    // before the next starts at 600.
    const std::vector<Case> cases = {
        {QStringLiteral("40x40+100+100/c03030"), false},
        {QStringLiteral("41x41+200+100/30c030"), true},
        {QStringLiteral("40x120+300+100/3030c0"), false},
        {QStringLiteral("120x40+400+100/c0c030"), false},
        {QStringLiteral("41x120+600+100/30c0c0"), true},
        {QStringLiteral("120x41+700+100/c030c0"), true},
    };
    QStringList specs;
    for (const Case& c : cases) {
        specs << c.window;
    }
    const auto ids = startForeignWindows(specs);
    ASSERT_EQ(ids.size(), cases.size()) << "the foreign windows did not show";

    const auto available = engine_->availableWindowsWithContent();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto inContent =
            std::find_if(available.content.windows.begin(), available.content.windows.end(),
                         [&](const auto& w) { return w.windowID == ids[i]; });
        // The content list also holds windows that are not candidates. Finding the window there
        // first means that its absence from the candidates comes from filtering and not from a
        // window that never appeared.
        ASSERT_NE(inContent, available.content.windows.end()) << qPrintable(cases[i].window);
        const QString size = cases[i].window.section(QLatin1Char('+'), 0, 0);
        EXPECT_EQ(inContent->frame.size().toSize(),
                  QSize(size.section(QLatin1Char('x'), 0, 0).toInt(),
                        size.section(QLatin1Char('x'), 1, 1).toInt()))
            << "the window manager kept the size of " << qPrintable(cases[i].window);
        EXPECT_FALSE(inContent->isOwnProcess);
        const bool listed = std::any_of(available.windows.begin(), available.windows.end(),
                                        [&](const auto& w) { return w.windowID == ids[i]; });
        EXPECT_EQ(listed, cases[i].candidate) << qPrintable(cases[i].window);
    }
}

// The real-desktop capture puts its backdrop directly below the target while
// it reads the screen, and takes it away whether the capture completes or is
// cancelled while the backdrop is up.
TEST_F(CaptureEngineX11Test, RealBackdropSitsDirectlyBelowTheTargetAndIsAlwaysDismissed) {
    const auto ids = startForeignWindows({QStringLiteral("360x240+500+300/2080e0")});
    ASSERT_EQ(ids.size(), 1u) << "the foreign window did not show";
    const std::uint32_t target = ids.front();

    // Both rounds use the same foreign window, so the second also shows that a capture works after
    // an earlier backdrop has gone.
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled while the backdrop is up" : "completed");
        const auto available = engine_->availableWindowsWithContent();
        const auto window = std::find_if(available.windows.begin(), available.windows.end(),
                                         [&](const auto& w) { return w.windowID == target; });
        ASSERT_NE(window, available.windows.end());
        const auto frozen = engine_->captureFrozenDisplays(available.content);

        CaptureSelection selection;
        selection.mode = CaptureMode::region;
        selection.window = *window;
        // The 360 by 240 window shrinks to a region of 280 by 180 that lies wholly inside it.
        selection.rect = window->frame.adjusted(40, 30, -40, -30);
        BackgroundOptions options;
        options.style = BackgroundStyle::solid;
        options.padding = 24;
        options.useRealBackdropFusion = true;

        // Watches the stacking on the GUI thread while the backdrop is up.
        CancellationToken stopSource;
        // The pointer turns null when the backdrop is deleted. The id is kept apart from it
        // because it is still needed afterwards to search the window list.
        QPointer<BackdropWindow> backdrop;
        std::uint32_t backdropID = 0;
        bool seenDirectlyBelow = false;
        QTimer watch;
        watch.setInterval(10);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            // Zero means that the backdrop has not been created yet.
            if (backdropID == 0) {
                return;
            }
            const auto list = screen_->onScreenWindows();
            int targetAt = -1;
            int backdropAt = -1;
            for (int i = 0; i < list.size(); ++i) {
                targetAt = list[i].windowID == target ? i : targetAt;
                backdropAt = list[i].windowID == backdropID ? i : backdropAt;
            }
            // The list runs from front to back, so the next index is the window directly below.
            // Without the first check, a missing target at -1 and a backdrop at 0 would pass as
            // neighbours.
            if (targetAt >= 0 && backdropAt == targetAt + 1) {
                seenDirectlyBelow = true;
                if (cancel) {
                    stopSource.cancel();
                }
            }
        });
        // Started before the capture so that the backdrop is watched from its creation. The ticks
        // arrive while qWaitFor below runs the event loop.
        watch.start();
        auto future = engine_->captureAsync(
            {.selection = selection,
             .background = options,
             .preloadedContent = available.content,
             .frozenDisplays = frozen,
             .initialOnScreenEntries = available.onScreenEntries},
            [&](BackdropWindow* created) {
                backdrop = created;
                backdropID = static_cast<std::uint32_t>(created->winId());
            },
            stopSource);
        ASSERT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 10000));
        watch.stop();

        EXPECT_TRUE(seenDirectlyBelow) << "the backdrop was never directly below the target";
        if (cancel) {
            // Cancellation surfaces as an exception rethrown by result(), not as an empty picture.
            EXPECT_THROW(future.result(), CaptureCancelled);
        } else {
            const CaptureResult result = future.result();
            EXPECT_EQ(result.strategy, CaptureStrategy::liveRealBackdrop);
            EXPECT_FALSE(result.fallbackReason.has_value());
            // Padding of 24 on both sides turns 280 by 180 into 328 by 228.
            EXPECT_EQ(result.image.size(), selection.rect.size().toSize() + QSize(48, 48));
            // The centre, (163, 113), lies well within the selected region, which starts 24 pixels
            // in, so the target's own colour 2080e0 must show there.
            EXPECT_EQ(result.image.pixelColor(result.image.rect().center()),
                      QColor(0x20, 0x80, 0xe0))
                << "the target in front of its backdrop";
        }

        // Dismissed: the window is released and no longer on screen.
        EXPECT_TRUE(QTest::qWaitFor([&] { return backdrop.isNull(); }, 3000));
        const auto after = screen_->onScreenWindows();
        EXPECT_TRUE(std::none_of(after.begin(), after.end(),
                                 [&](const auto& w) { return w.windowID == backdropID; }));
    }
}

}  // namespace
}  // namespace klipta
