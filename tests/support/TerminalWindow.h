#pragma once

#include <optional>

#include <QImage>
#include <QProcess>
#include <QTest>

#include "platform/ScreenService.h"

namespace klipta::test {

// What the screen shows in `rect` (global points), read plainly.
inline QImage onScreen(ScreenService& screen, const QRectF& rect) {
    return screen.captureRegion(screen.displays().front(), rect, 1.0, {});
}

// A white terminal (xterm) of another process: a real client window with a
// decorated frame, for tests that need one.
class TerminalWindow {
public:
    TerminalWindow() = default;
    ~TerminalWindow() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }
    TerminalWindow(const TerminalWindow&) = delete;
    TerminalWindow& operator=(const TerminalWindow&) = delete;

    // Starts it at `geometry` (an X geometry string, in characters) and
    // returns its window once `screen` lists it and the terminal has drawn
    // it: the server fills the window white as it maps it, the terminal then
    // draws its (dark) cursor. Until then a picture of the window would show
    // whatever the white was waiting for. Nothing when it never got there.
    std::optional<CapturableWindow> start(ScreenService& screen, const QString& geometry,
                                          int timeoutMs = 10000) {
        process_.start(
            QStringLiteral("xterm"),
            {QStringLiteral("-geometry"), geometry, QStringLiteral("-bg"), QStringLiteral("white"),
             QStringLiteral("-e"), QStringLiteral("sleep"), QStringLiteral("60")});
        if (!process_.waitForStarted(5000)) {
            return std::nullopt;
        }
        const auto pid = static_cast<std::int32_t>(process_.processId());
        // As listed once drawn: the window manager may still have moved it
        // after it was first listed.
        std::optional<CapturableWindow> found;
        const bool drawn = QTest::qWaitFor(
            [&] {
                found.reset();
                for (const CapturableWindow& w : screen.onScreenWindows()) {
                    if (w.ownerPID == pid) {
                        found = w;
                    }
                }
                const std::optional<QRectF> content =
                    found ? screen.contentFrame(found->windowID) : std::nullopt;
                return content && hasDarkPixel(onScreen(screen, *content));
            },
            timeoutMs);
        return drawn ? found : std::nullopt;
    }

    qint64 processId() const { return process_.processId(); }

private:
    static bool hasDarkPixel(const QImage& image) {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y).lightnessF() < 0.5) {
                    return true;
                }
            }
        }
        return false;
    }

    QProcess process_;
};

}  // namespace klipta::test
