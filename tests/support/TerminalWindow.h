#pragma once

#include <csignal>
#include <optional>
#include <utility>

#include <QImage>
#include <QProcess>
#include <QStringList>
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
    // A shell command whose output fills the terminal with text in reverse
    // video: a picture of it is far from its bare background everywhere.
    static QString filled() {
        return QStringLiteral("printf '\\033[7m'; seq -w 1 9000 | tr '\\n' ' '");
    }

    // The terminal shows what `shellCommand` prints; nothing but its cursor
    // without one. `options` go to xterm as they are. It counts as drawn once
    // `drawnDarkShare` of it is dark: most of it for `filled()`, less for
    // plain text on the white.
    explicit TerminalWindow(QString shellCommand = {}, QStringList options = {},
                            double drawnDarkShare = 0.5)
        : shellCommand_(std::move(shellCommand)),
          options_(std::move(options)),
          drawnDarkShare_(drawnDarkShare) {}
    ~TerminalWindow() {
        if (process_.state() != QProcess::NotRunning) {
            resume();
            process_.kill();
            process_.waitForFinished(2000);
        }
    }
    TerminalWindow(const TerminalWindow&) = delete;
    TerminalWindow& operator=(const TerminalWindow&) = delete;

    // Starts it at `geometry` (an X geometry string, in characters) and
    // returns its window once `screen` lists it and the terminal has drawn
    // it: the server fills the window white as it maps it, the terminal then
    // draws its (dark) cursor, and the text of its command. Until then a
    // picture of the window would show whatever the white was waiting for.
    // Nothing when it never got there.
    std::optional<CapturableWindow> start(ScreenService& screen, const QString& geometry,
                                          int timeoutMs = 10000) {
        const QString command = shellCommand_.isEmpty()
                                    ? QStringLiteral("sleep 60")
                                    : shellCommand_ + QStringLiteral("; sleep 60");
        QStringList arguments{QStringLiteral("-geometry"), geometry, QStringLiteral("-bg"),
                              QStringLiteral("white")};
        arguments << options_ << QStringLiteral("-e") << QStringLiteral("sh")
                  << QStringLiteral("-c") << command;
        process_.start(QStringLiteral("xterm"), arguments);
        if (!process_.waitForStarted(5000)) {
            return std::nullopt;
        }
        const auto pid = static_cast<std::int32_t>(process_.processId());
        // As listed once drawn: the window manager may still have moved it
        // after it was first listed.
        // Drawn, and done: the same on two looks in a row.
        std::optional<CapturableWindow> found;
        QImage last;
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
                if (!content) {
                    return false;
                }
                // The command has printed once enough of it is dark.
                const QImage shown = onScreen(screen, *content);
                const double dark = darkShare(shown);
                const bool settled =
                    (shellCommand_.isEmpty() ? dark > 0 : dark > drawnDarkShare_) && shown == last;
                last = shown;
                return settled;
            },
            timeoutMs);
        return drawn ? found : std::nullopt;
    }

    qint64 processId() const { return process_.processId(); }

    // Stops the terminal, as a hung or busy program: it paints nothing until
    // it is resumed.
    void stop() { ::kill(static_cast<pid_t>(process_.processId()), SIGSTOP); }
    void resume() { ::kill(static_cast<pid_t>(process_.processId()), SIGCONT); }
    void close() {
        resume();
        process_.kill();
        process_.waitForFinished(2000);
    }

private:
    static double darkShare(const QImage& image) {
        qint64 dark = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                dark += image.pixelColor(x, y).lightnessF() < 0.5 ? 1 : 0;
            }
        }
        return image.isNull() ? 0.0 : double(dark) / (qint64(image.width()) * image.height());
    }

    QString shellCommand_;
    QStringList options_;
    double drawnDarkShare_ = 0.5;
    QProcess process_;
};

}  // namespace klipta::test
