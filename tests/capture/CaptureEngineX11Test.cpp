#include <QPainter>
#include <QProcess>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "capture/CaptureEngine.h"
#include "platform/X11ScreenService.h"

namespace klipta {
namespace {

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
    void SetUp() override {
        std::shared_ptr<X11ScreenService> screen = X11ScreenService::open();
        ASSERT_NE(screen, nullptr);
        screen_ = screen;
        engine_ = std::make_unique<CaptureEngine>(screen_);
    }
    void TearDown() override {
        if (xterm_.state() != QProcess::NotRunning) {
            xterm_.kill();
            xterm_.waitForFinished(2000);
        }
    }

    std::optional<ShareableWindow> startXterm() {
        xterm_.start(QStringLiteral("xterm"),
                     {QStringLiteral("-geometry"), QStringLiteral("80x24+100+100"),
                      QStringLiteral("-bg"), QStringLiteral("white"), QStringLiteral("-e"),
                      QStringLiteral("sleep"), QStringLiteral("60")});
        if (!xterm_.waitForStarted(5000)) {
            return std::nullopt;
        }
        std::optional<ShareableWindow> found;
        (void)QTest::qWaitFor(
            [&] {
                for (const auto& w : engine_->availableWindowsWithContent().windows) {
                    if (w.ownerPID == static_cast<std::int32_t>(xterm_.processId())) {
                        found = w;
                        return true;
                    }
                }
                return false;
            },
            10000);
        QTest::qWait(300);
        return found;
    }

    std::shared_ptr<ScreenService> screen_;
    std::unique_ptr<CaptureEngine> engine_;
    QProcess xterm_;
};

TEST_F(CaptureEngineX11Test, OwnWindowsAreAbsentFromTheFrozenPictureAndFromTheCandidates) {
    const auto term = startXterm();
    ASSERT_TRUE(term.has_value()) << "the xterm is a candidate";
    Solid own(Qt::red);
    own.setGeometry(term->frame.toRect().adjusted(60, 60, -60, -60));
    own.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&own));
    QTest::qWait(300);

    const auto available = engine_->availableWindowsWithContent();
    for (const auto& w : available.windows) {
        EXPECT_FALSE(w.isOwnProcess) << w.windowID;
    }
    const auto frozen = engine_->captureFrozenDisplays(available.content);
    ASSERT_EQ(frozen.size(), 1);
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
    auto future = engine_->captureAsync(selection, options, false, available.content, frozen,
                                        available.onScreenEntries, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 10000));
    const CaptureResult result = future.result();
    EXPECT_EQ(result.strategy, CaptureStrategy::liveStandaloneWindow);
    EXPECT_EQ(result.image.size(), term->frame.size().toSize() + QSize(20, 20));
}

}  // namespace
}  // namespace klipta
