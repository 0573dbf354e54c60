// The scrolling capture in the running application, driven through XTest as
// a person would: the shortcut, a dragged area over a real window's list, and
// the application scrolling that list with the wheel until its end.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "SyntheticPage.h"
#include "platform/X11ActiveWindow.h"
#include "support/ForeignClient.h"
#include "support/LaunchedApp.h"
#include "support/OverlayWindows.h"
#include "support/PrivateSessionBus.h"
#include "support/SavedScreenshots.h"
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
        saveFolder = app.home() + QStringLiteral("/shots");
        QDir().mkpath(saveFolder);
        app.writeSettings(QStringLiteral(R"({"onboarding.progress": "completed",
            "labs.agentCLI.enabled": false, "capture.after.showPreview": false,
            "capture.after.save": true, "capture.saveDirectoryPath": "%1"})")
                              .arg(saveFolder)
                              .toUtf8());
        ASSERT_TRUE(session.isRunning());
        app.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), session.address());
        enableAccessibilityBus();
        QProcess& process = app.start(app.first());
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
};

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
