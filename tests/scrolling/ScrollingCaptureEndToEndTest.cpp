// The scrolling capture in the running application, driven through XTest as
// a person would: the shortcut, a dragged area over a real window's list, and
// the application scrolling that list with the wheel until its end.

#include <functional>
#include <iostream>
#include <memory>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include "SyntheticPage.h"
#include "platform/X11ActiveWindow.h"
#include "platform/X11ScreenService.h"
#include "support/AccessibleControls.h"
#include "support/ForeignClient.h"
#include "support/LaunchedApp.h"
#include "support/OverlayWindows.h"
#include "support/PrivateSessionBus.h"
#include "support/SavedScreenshots.h"
#include "support/TerminalWindow.h"
#include "support/WindowManagerSync.h"
#include "support/XTestKeyboard.h"
#include "support/XTestPointer.h"

namespace klipta {
namespace {

using test::LaunchedApp;
using test::mappedOverlayWindows;

constexpr xcb_keysym_t kS = 's';
constexpr int kRows = 60;
constexpr int kRowHeight = 37;

// A tall list of numbered rows, each of its own colour, drawn without
// antialiasing so that the screen and an off-screen rendering agree to the
// pixel.
class NumberedRows : public QWidget {
public:
    NumberedRows() {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFixedSize(420, kRows * kRowHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QFont font = painter.font();
        font.setPixelSize(18);
        font.setStyleStrategy(QFont::NoAntialias);
        painter.setFont(font);
        for (int row = 0; row < kRows; ++row) {
            const QRect band(0, row * kRowHeight, width(), kRowHeight);
            painter.fillRect(band, QColor::fromHsv((row * 47) % 360, 90 + (row * 13) % 120,
                                                   170 + (row * 7) % 80));
            painter.fillRect(QRect(band.left(), band.bottom(), band.width(), 1), Qt::black);
            painter.setPen(Qt::black);
            painter.drawText(band.adjusted(12, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                             QStringLiteral("第 %1 行").arg(row + 1));
            painter.fillRect(QRect(200 + (row * 29) % 180, band.top() + 8, 24, 20),
                             QColor::fromHsv((row * 101) % 360, 200, 120));
        }
    }
};

// The list of numbered lines of the unit tests in a window: rows in five
// rotating colours that look alike but for their numbers.
class LineList : public QWidget {
public:
    static constexpr int kLines = 300;
    static constexpr int kLineHeight = 20;

    LineList() {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFixedSize(420, kLines * kLineHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        test::paintLineList(painter, width(), 0, kLines, kLineHeight);
    }
};

using test::savedScreenshots;

class ScrollingCaptureEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(keyboard.isReady());
        ASSERT_TRUE(pointer.isReady());
        saveFolder = app.saveEveryCaptureAtOnce();
        ASSERT_TRUE(session.isRunning());
        app.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), session.address());
        enableAccessibilityBus();
        // Its log is kept for the tests that read it, and still shown.
        QObject::connect(&app.first(), &QProcess::readyReadStandardError, [this] {
            const QByteArray read = app.first().readAllStandardError();
            appLog += read;
            std::cerr << read.toStdString() << std::flush;
        });
        QProcess& process = app.start(app.first(), QProcess::ForwardedOutputChannel);
        ASSERT_TRUE(process.waitForStarted(5000));
    }

    // A scrolling capture needs the accessibility grant: the session's
    // accessibility bus switched on. The application's own session, so that
    // the other tests sharing the desktop's session never find it on.
    void enableAccessibilityBus() {
        QProcess busctl;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), session.address());
        busctl.setProcessEnvironment(environment);
        busctl.start(QStringLiteral("busctl"),
                     {QStringLiteral("--user"), QStringLiteral("set-property"),
                      QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                      QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"),
                      QStringLiteral("b"), QStringLiteral("true")});
        ASSERT_TRUE(busctl.waitForFinished(10000));
        ASSERT_EQ(busctl.exitCode(), 0) << busctl.readAllStandardError().toStdString();
    }

    void openOverlay() {
        ASSERT_TRUE(test::openOverlayWithShortcut(keyboard, app.first().processId(), kS));
    }

    // The server hands the overlay its input in the order it was made, so
    // the drag needs no pauses between its steps.
    void drag(QPoint from, QPoint to) {
        pointer.moveTo(from);
        pointer.button(1, true);
        for (int step = 1; step <= 10; ++step) {
            pointer.moveTo(from + (to - from) * step / 10);
        }
        pointer.button(1, false);
    }

    // Shows `content` in a scroll area without scroll bars at a fixed place.
    void showList(QScrollArea& list, QWidget* content, int height) {
        list.setWindowTitle(QStringLiteral("滚动列表"));
        list.setFrameShape(QFrame::NoFrame);
        list.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list.setWidget(content);
        list.setGeometry(300, 120, 420, height);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        // Framed and placed by the window manager, and drawn, before the
        // overlay freezes the screen.
        ASSERT_TRUE(test::syncWithWindowManager());
    }

    // Marks the list's viewport for a scrolling capture.
    void captureViewport(QScrollArea& list) {
        const QRect viewport(list.viewport()->mapToGlobal(QPoint(0, 0)), list.viewport()->size());
        pointer.moveTo(viewport.center());
        openOverlay();
        drag(viewport.topLeft(), viewport.bottomRight() + QPoint(1, 1));
    }

    // The rows of `saved` that differ from `expected`, saving both for a
    // look when there are any.
    static int differingRows(const QImage& saved, const QImage& expected, const char* name) {
        int differing = 0;
        for (int y = 0; y < expected.height(); ++y) {
            if (std::memcmp(saved.constScanLine(y), expected.constScanLine(y),
                            expected.width() * 4) != 0) {
                ++differing;
            }
        }
        if (differing != 0) {
            saved.save(QDir::tempPath() + QStringLiteral("/klipta-%1-saved.png").arg(name));
            expected.save(QDir::tempPath() + QStringLiteral("/klipta-%1-expected.png").arg(name));
        }
        return differing;
    }

    QImage waitForScreenshot() {
        const QImage image = test::waitForTheOnlySavedScreenshot(saveFolder, 60000);
        EXPECT_FALSE(image.isNull()) << "no screenshot was saved";
        return image.convertToFormat(QImage::Format_RGB32);
    }

    // Without a display the accessibility bus does not publish its address
    // on the shared X server.
    test::PrivateSessionBus session{[] {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        return environment;
    }()};
    test::XTestKeyboard keyboard;
    test::XTestPointer pointer;
    LaunchedApp app;
    QString saveFolder;
    QByteArray appLog;
};

// A terminal (xterm) that shows lines from the first one, as a person scrolls
// it back to read them: the lines were printed, so that it shows their end
// until its wheel takes it to the top. Its wheel scrolls five lines a notch.
class TerminalList {
public:
    static constexpr int kRows = 30;
    static constexpr int kLinesPerNotch = 5;
    // Between the window's edge and the text, above and below.
    static constexpr int kBorder = 2;

    TerminalList(const QStringList& lines, test::XTestPointer& pointer)
        : lines_(lines), pointer_(pointer) {}

    // Starts the terminal and scrolls it to the top. The text area, without
    // the border, is the area to capture.
    void start() {
        ASSERT_NE(screen_, nullptr);
        ASSERT_TRUE(file_.open());
        // No trailing line break: the last line is the list's, with the
        // (hidden) cursor at its end.
        file_.write(lines_.join(QLatin1Char('\n')).toUtf8());
        file_.flush();
        const QString command =
            QStringLiteral("printf '\\033[?25l'; cat '%1'; sleep 600").arg(file_.fileName());
        terminal_ = std::make_unique<test::TerminalWindow>(
            command, QStringList{QStringLiteral("-sl"), QStringLiteral("1000")}, 0.01);
        const std::optional<CapturableWindow> window =
            terminal_->start(*screen_, QStringLiteral("80x%1+300+120").arg(kRows));
        ASSERT_TRUE(window) << "the terminal never showed the list";
        const std::optional<QRectF> content = screen_->contentFrame(window->windowID);
        ASSERT_TRUE(content);
        area_ = content->toRect().adjusted(0, kBorder, 0, -kBorder);
        ASSERT_EQ(area_.height() % kRows, 0) << "rows of one height";
        lineHeight_ = area_.height() / kRows;
        pointer_.moveTo(area_.center());
        const QImage end = shown();
        top_ = scrolled(4, int(lines_.size()) / kLinesPerNotch + 2,
                        [&](const QImage& view) { return view != end; });
    }

    // What the terminal shows of every line, from the first to the last, as
    // it shows them a notch at a time: the image a scrolling capture of its
    // text area makes. Leaves the terminal at the top again.
    QImage lineForLine() {
        const int total = int(lines_.size());
        const int lastOffset = total - kRows;
        QImage whole(area_.width(), total * lineHeight_, QImage::Format_RGB32);
        QPainter painter(&whole);
        QImage view = top_;
        for (int offset = 0;; offset = std::min(offset + kLinesPerNotch, lastOffset)) {
            const int shownUpTo = offset == lastOffset ? total : offset + kLinesPerNotch;
            painter.drawImage(QPoint(0, offset * lineHeight_), view,
                              QRect(0, 0, view.width(), (shownUpTo - offset) * lineHeight_));
            if (offset == lastOffset) {
                break;
            }
            const QImage before = view;
            view = scrolled(5, 1, [&](const QImage& now) { return now != before; });
            if (view == before) {
                ADD_FAILURE() << "the terminal ended before line " << offset + kRows;
                return {};
            }
        }
        painter.end();
        if (scrolled(5, 1) != view) {
            ADD_FAILURE() << "the terminal shows more lines than were printed";
            return {};
        }
        if (scrolled(4, total / kLinesPerNotch + 2,
                     [&](const QImage& now) { return now == top_; }) != top_) {
            ADD_FAILURE() << "the terminal did not come back to the top";
            return {};
        }
        return whole;
    }

    QRect area() const { return area_; }

private:
    QImage shown() { return test::onScreen(*screen_, area_).convertToFormat(QImage::Format_RGB32); }

    // Turns the wheel (button 4 up, 5 down) and returns the view once the
    // terminal has drawn it: once it shows what `awaited` accepts (within
    // a few seconds), or after a while without one, and then the same on
    // three looks in a row.
    QImage scrolled(uint8_t button, int notches,
                    const std::function<bool(const QImage&)>& awaited = {}) {
        for (int notch = 0; notch < notches; ++notch) {
            pointer_.button(button, true);
            pointer_.button(button, false);
        }
        QImage view = shown();
        if (awaited) {
            // Whatever it shows then: the caller tells a view it did not await.
            static_cast<void>(QTest::qWaitFor([&] { return awaited(view = shown()); }, 10000));
        } else {
            QTest::qWait(500);
            view = shown();
        }
        for (int same = 0; same < 3;) {
            QThread::msleep(40);
            const QImage now = shown();
            same = now == view ? same + 1 : 0;
            view = now;
        }
        return view;
    }

    QStringList lines_;
    test::XTestPointer& pointer_;
    std::shared_ptr<ScreenService> screen_{X11ScreenService::open()};
    QTemporaryFile file_;
    std::unique_ptr<test::TerminalWindow> terminal_;
    QRect area_;
    int lineHeight_ = 0;
    QImage top_;
};

// In reverse video, so that the heading tells where the list moved.
QString headingLine(int index) {
    return QStringLiteral("\x1b[7m  Heading %1 of 8: %2\x1b[0m")
        .arg(index + 1)
        .arg(QString(10 + index * 7, QLatin1Char('=')));
}

TEST_F(ScrollingCaptureEndToEndTest, TheStitchedImageIsTheWholeListRowForRow) {
    QScrollArea list;
    auto* rows = new NumberedRows;
    showList(list, rows, 520);
    const QImage full = rows->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Pixels: at a scale of 2 (QT_SCALE_FACTOR=2) twice the rows.
    ASSERT_EQ(full.height(), qRound(kRows * kRowHeight * full.devicePixelRatio()));

    captureViewport(list);
    const QImage saved = waitForScreenshot();
    ASSERT_EQ(saved.width(), full.width());
    ASSERT_EQ(saved.height(), full.height()) << "the list from its first row to its last";
    EXPECT_EQ(differingRows(saved, full, "scrolling"), 0);
    EXPECT_EQ(list.verticalScrollBar()->value(), list.verticalScrollBar()->maximum())
        << "the application scrolled the list to its end";
}

// Rows that repeat every five lines but for their numbers: a shift by whole
// periods fits almost as well as the true one.
TEST_F(ScrollingCaptureEndToEndTest, ARepetitiveListIsStitchedLineForLine) {
    QScrollArea list;
    auto* lines = new LineList;
    showList(list, lines, 480);
    const QImage full = lines->grab().toImage().convertToFormat(QImage::Format_RGB32);

    captureViewport(list);
    const QImage saved = waitForScreenshot();
    ASSERT_EQ(saved.width(), full.width());
    EXPECT_EQ(saved.height(), full.height()) << "every line once, from Line 0001 to Line 0300";
    if (saved.height() == full.height()) {
        EXPECT_EQ(differingRows(saved, full, "line-list"), 0);
    } else {
        saved.save(QDir::tempPath() + QStringLiteral("/klipta-line-list-saved.png"));
    }
}

// Lines for a terminal, for a case of their own.
struct TerminalListCase {
    const char* name;
    QStringList lines;

    friend void PrintTo(const TerminalListCase& c, std::ostream* os) { *os << c.name; }
};

class TerminalListRowForRowTest : public ScrollingCaptureEndToEndTest,
                                  public ::testing::WithParamInterface<TerminalListCase> {};

// A terminal's list, scrolled by the terminal's own wheel steps, comes out
// line for line: every line once, in order, as the terminal shows it.
TEST_P(TerminalListRowForRowTest, TheStitchedImageIsEveryLineOnce) {
    TerminalList terminal(GetParam().lines, pointer);
    ASSERT_NO_FATAL_FAILURE(terminal.start());
    const QImage expected = terminal.lineForLine();
    ASSERT_FALSE(expected.isNull());

    pointer.moveTo(terminal.area().center());
    openOverlay();
    drag(terminal.area().topLeft(), terminal.area().bottomRight() + QPoint(1, 1));
    const QImage saved = waitForScreenshot();
    ASSERT_EQ(saved.width(), expected.width());
    EXPECT_EQ(saved.height(), expected.height()) << "every line once, first to last";
    if (saved.height() == expected.height()) {
        EXPECT_EQ(differingRows(saved, expected, GetParam().name), 0);
    } else {
        saved.save(QDir::tempPath() + QStringLiteral("/klipta-%1-saved.png").arg(GetParam().name));
        expected.save(QDir::tempPath() +
                      QStringLiteral("/klipta-%1-expected.png").arg(GetParam().name));
    }
    EXPECT_FALSE(appLog.contains("scrolling capture incomplete"));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, TerminalListRowForRowTest,
    ::testing::Values(
        // A heading taller than a wheel notch, then 300 lines that repeat
        // every seven: past the heading any shift by whole periods fits as
        // well as the true one, and only the scroll tells which it was.
        TerminalListCase{
            "seven-line-period",
            [] {
                static const char* const kinds[] = {
                    "  - apples",   "  - pears and plums",       "  - a basket of cherries",
                    "  - figs",     "  - grapes, green and red", "  - lemons for the tea",
                    "  - one melon"};
                QStringList lines;
                for (int i = 0; i < 8; ++i) {
                    lines << headingLine(i);
                }
                for (int i = 0; i < 300; ++i) {
                    lines << QString::fromLatin1(kinds[i % 7]);
                }
                return lines;
            }()},
        // Lines that all differ.
        TerminalListCase{"numbered-lines",
                         [] {
                             QStringList lines;
                             for (int i = 1; i <= 300; ++i) {
                                 lines << QStringLiteral("line %1 %2")
                                              .arg(i, 4, 10, QLatin1Char('0'))
                                              .arg(QString((i * 37) % 60, QLatin1Char('#')));
                             }
                             return lines;
                         }()}),
    [](const ::testing::TestParamInfo<TerminalListCase>& info) {
        return QString::fromLatin1(info.param.name).remove(QLatin1Char('-')).toStdString();
    });

// Lines that are all alike from the first one tell nothing of how far they
// moved: the image cannot be whole, and the user is told so in the preview
// (which opens for it, though it is off) until they close the notice, and in
// the log.
TEST_F(ScrollingCaptureEndToEndTest, IdenticalLinesEndWithALastingNotice) {
    const QString notice = QStringLiteral("部分画面无法对齐，长图可能不完整。");
    TerminalList terminal(QStringList(200, QStringLiteral("  the same line, again and again")),
                          pointer);
    ASSERT_NO_FATAL_FAILURE(terminal.start());

    pointer.moveTo(terminal.area().center());
    openOverlay();
    drag(terminal.area().topLeft(), terminal.area().bottomRight() + QPoint(1, 1));
    const QImage saved = waitForScreenshot();
    ASSERT_FALSE(saved.isNull()) << "the image is kept all the same";

    test::AccessibleControls controls(session.address());
    ASSERT_TRUE(controls.isReady());
    const qint64 pid = app.first().processId();
    std::optional<QRect> shown;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (shown = controls.find(pid, notice)).has_value(); }, 30000))
        << "the preview never said that the image is incomplete";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return appLog.contains(("scrolling capture incomplete: " + notice).toUtf8()); },
        5000))
        << "the log does not say so";
    // Longer than any passing message shows.
    QTest::qWait(5000);
    shown = controls.find(pid, notice);
    ASSERT_TRUE(shown) << "the notice left by itself";

    pointer.moveTo(shown->center());
    pointer.button(1, true);
    pointer.button(1, false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !controls.find(pid, notice); }, 10000))
        << "the notice stays after the user closed it";
}

// A sandboxed application's window declares the pid it has in its own
// namespace (1 here): it is still the target in front, so the capture runs
// and saves what it saw.
TEST_F(ScrollingCaptureEndToEndTest, ATargetInItsOwnPidNamespaceIsCaptured) {
    const QStringList prefix = test::ForeignClient::pidNamespacePrefix();
    if (prefix.isEmpty()) {
        GTEST_SKIP() << "no pid namespace can be made here";
    }
    test::ForeignClient sandboxed;
    const auto ids = sandboxed.start(QStringLiteral(KLIPTA_FOREIGN_WINDOWS),
                                     {QStringLiteral("420x480+300+120/4080c0")}, 1, prefix);
    ASSERT_EQ(ids.size(), 1u);
    ASSERT_TRUE(test::windowManagerCaughtUp()) << "the window manager never placed the window";

    const QRect window(300, 120, 420, 480);
    pointer.moveTo(window.center());
    openOverlay();
    drag(window.topLeft() + QPoint(10, 10), window.bottomRight() - QPoint(10, 10));

    const QImage saved = waitForScreenshot();
    ASSERT_FALSE(saved.isNull()) << "the capture stopped as if another application came forward";
    EXPECT_EQ(saved.pixel(saved.width() / 2, saved.height() / 2), qRgb(0x40, 0x80, 0xc0));
}

// A window that declares no pid at all coming forward is another
// application: the capture stops where it was.
TEST_F(ScrollingCaptureEndToEndTest, AWindowWithoutAPidComingForwardStopsTheCapture) {
    QScrollArea list;
    auto* lines = new LineList;
    showList(list, lines, 480);
    test::ForeignClient other;
    const auto ids =
        other.start(QStringLiteral(KLIPTA_FOREIGN_WINDOWS),
                    {QStringLiteral("--no-pid"), QStringLiteral("200x200+1000+120/c04040")}, 1);
    ASSERT_EQ(ids.size(), 1u);
    // The list comes forward again; the window manager may ignore a request
    // right after another window's map, so it is asked until it takes.
    auto active = X11ActiveWindow::open();
    ASSERT_NE(active, nullptr);
    bool activated = false;
    for (int attempt = 0; attempt < 10 && !activated; ++attempt) {
        active->requestActivation(static_cast<quint32>(list.winId()));
        activated = QTest::qWaitFor([&] { return active->activeWindow() == list.winId(); }, 1000);
    }
    ASSERT_TRUE(activated) << "the list never came forward";

    captureViewport(list);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.verticalScrollBar()->value() > 0; }, 30000))
        << "the capture never scrolled";
    const std::unique_ptr<X11ActiveWindow> desktop = X11ActiveWindow::open();
    ASSERT_NE(desktop, nullptr);
    desktop->requestActivation(ids.front());

    const QImage saved = waitForScreenshot();
    ASSERT_FALSE(saved.isNull());
    EXPECT_LT(saved.height(), LineList::kLines * LineList::kLineHeight)
        << "the capture went on to the end of the list";
    EXPECT_LT(list.verticalScrollBar()->value(), list.verticalScrollBar()->maximum());
}

}  // namespace
}  // namespace klipta
