// The application on an X server without shared memory (MIT-SHM), as over a
// forwarded or remote connection: everything still works, and every picture
// is exactly what the screen shows. The session's server is started without
// the extension (KLIPTA_XVFB_ARGS, set for this executable).

#include <nlohmann/json.hpp>
#include <xcb/shm.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/XcbConnection.h"
#include "support/ClientWindows.h"
#include "support/LaunchedApp.h"
#include "support/OverlayWindows.h"
#include "support/PatternWindow.h"
#include "support/SavedScreenshots.h"
#include "support/XTestKeyboard.h"
#include "support/XTestPointer.h"

namespace klipta {
namespace {

using Json = nlohmann::json;
using test::LaunchedApp;

// Window id 0 makes Qt grab the whole screen. QImage's == also compares formats, so this picture,
// the widget's own rendering and the captured files are all brought to RGB32 before they are
// compared.
QImage screen() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
        QImage::Format_RGB32);
}

// Runs the application as a separate process with its own home and settings, while the pattern
// window belongs to the test process. That matters because the application leaves its own windows
// out of a picture, but must show this one. Tests reach the application through the command line
// tool or through simulated input.
class PlainXServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto x = XcbConnection::open();
        ASSERT_NE(x, nullptr);
        // The reply belongs to the connection's extension cache and must not be freed. On a server
        // that offers the extension the fixture fails here, since the tests would then say nothing
        // about running without it.
        const xcb_query_extension_reply_t* shm = xcb_get_extension_data(x->get(), &xcb_shm_id);
        ASSERT_TRUE(shm == nullptr || !shm->present) << "the server offers MIT-SHM";

        // Folder and settings are in place before the process starts, so it comes up with
        // onboarding done, no preview, and saving into this folder, where the drag test looks for
        // its file.
        saveFolder_ = app_.home() + QStringLiteral("/shots");
        QDir().mkpath(saveFolder_);
        app_.writeSettings(QStringLiteral(R"({"onboarding.progress": "completed",
            "capture.after.showPreview": false, "capture.after.save": true,
            "capture.saveDirectoryPath": "%1"})")
                               .arg(saveFolder_)
                               .toUtf8());
        QProcess& process = app_.start(app_.first());
        ASSERT_TRUE(process.waitForStarted(5000));
        // A started process is not enough: the tool needs the agent's socket, which appears some
        // time later.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return QFile::exists(app_.socketPath()); }, test::kAppWaitMs))
            << "the agent server did not come up";
    }

    // Shows the pattern at `at` and waits until the screen shows it as drawn.
    void place(const QRect& at) {
        // The capture test finds this window by part of its title, "plain server", so the two
        // texts have to stay in step.
        pattern_.setWindowTitle(QStringLiteral("Klipta plain server"));
        pattern_.setGeometry(at);
        pattern_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pattern_));
        // grab() renders the widget without reading the screen, which makes it an independent
        // reference. Exposure only says that the window is mapped; its pixels may arrive later, so
        // the screen is polled until both pictures match.
        const QImage drawn = pattern_.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return screen().copy(patternOnScreen()) == drawn; }, 10000))
            << "the window's picture did not reach the screen";
    }

    // The client area in screen coordinates, without the window manager's frame. The window
    // capture is compared with frameGeometry() instead.
    QRect patternOnScreen() const {
        return QRect(pattern_.mapToGlobal(QPoint(0, 0)), pattern_.size());
    }

    // The tool's JSON answer; checks the exit code.
    Json answer(const QStringList& arguments) {
        QProcess tool;
        tool.setProcessEnvironment(app_.environment());
        tool.setWorkingDirectory(app_.home());
        tool.start(LaunchedApp::tool(), arguments + QStringList{QStringLiteral("--json")});
        // Waits in steps of one millisecond so that this process keeps handling events meanwhile;
        // a blocking wait of 30 seconds would leave the pattern window unable to repaint while it
        // is being captured.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return tool.state() == QProcess::NotRunning || tool.waitForFinished(1); },
            30000));
        const QByteArray out = tool.readAllStandardOutput();
        EXPECT_EQ(tool.exitCode(), 0)
            << out.toStdString() << tool.readAllStandardError().toStdString();
        // The last argument turns parse exceptions off, so malformed output gives a discarded
        // value here.
        return Json::parse(out.toStdString(), nullptr, false);
    }

    // The image a capture answer names.
    static QImage captured(const Json& json) {
        EXPECT_EQ(json.value("ok", false), true) << json.dump();
        // EXPECT does not stop the test, so a failed capture returns a null image, which then
        // fails the caller's comparison with the screen.
        if (!json.contains("capture")) {
            return {};
        }
        return QImage(QString::fromStdString(json["capture"]["path"].get<std::string>()))
            .convertToFormat(QImage::Format_RGB32);
    }

    LaunchedApp app_;
    QString saveFolder_;
    test::PatternWindow pattern_;
};

TEST_F(PlainXServerTest, TheAgentRoadAnswersAndCapturesWhatTheScreenShows) {
    Json status = answer({QStringLiteral("status")});
    EXPECT_EQ(status["status"]["screenRecordingGranted"], true) << status.dump();

    Json displays = answer({QStringLiteral("displays")});
    ASSERT_EQ(displays["displays"].size(), 1u) << displays.dump();
    EXPECT_EQ(displays["displays"][0]["frame"],
              Json::parse(R"({"height":1080,"width":1920,"x":0,"y":0})"));

    place(QRect(230, 170, 500, 360));
    Json windows = answer(
        {QStringLiteral("windows"), QStringLiteral("--title"), QStringLiteral("plain server")});
    ASSERT_EQ(windows["windows"].size(), 1u) << windows.dump();
    const std::uint64_t windowID = windows["windows"][0]["windowID"];
    // Taken once place() has seen the pattern on screen and before the first capture, so all three
    // captures are held against the same picture.
    const QImage before = screen();

    // The whole display: what the screen shows where the application's own
    // windows are not (they are left out of a picture).
    const QImage whole = captured(answer({QStringLiteral("capture"), QStringLiteral("--screen"),
                                          QStringLiteral("-o"), QStringLiteral("screen.png")}));
    ASSERT_EQ(whole.size(), before.size());
    EXPECT_EQ(whole.copy(patternOnScreen()), before.copy(patternOnScreen()));

    // Lies well inside the 500 by 360 pattern: 17 + 311 = 328 across and 29 + 203 = 232 down. Only
    // pattern pixels are compared, and the uneven offset makes a shifted picture differ.
    const QRect rect(patternOnScreen().topLeft() + QPoint(17, 29), QSize(311, 203));
    const QImage part = captured(answer({QStringLiteral("capture"), QStringLiteral("--rect"),
                                         QStringLiteral("%1,%2,%3,%4")
                                             .arg(rect.x())
                                             .arg(rect.y())
                                             .arg(rect.width())
                                             .arg(rect.height()),
                                         QStringLiteral("-o"), QStringLiteral("rect.png")}));
    EXPECT_EQ(part, before.copy(rect));

    // On top and uncovered: its frame as the screen shows it.
    const QImage window = captured(
        answer({QStringLiteral("capture"), QStringLiteral("--window"), QString::number(windowID),
                QStringLiteral("-o"), QStringLiteral("window.png")}));
    const QRect frame = pattern_.frameGeometry();
    ASSERT_EQ(window.size(), frame.size());
    EXPECT_EQ(window, before.copy(frame));
}

TEST_F(PlainXServerTest, ADraggedRegionIsSavedAsItWasOnScreen) {
    test::XTestKeyboard keyboard;
    test::XTestPointer pointer;
    ASSERT_TRUE(keyboard.isReady());
    ASSERT_TRUE(pointer.isReady());
    place(QRect(200, 150, 700, 500));
    const QPoint origin = patternOnScreen().topLeft();
    // The reference has to be taken before the shortcut opens the overlay, which would otherwise
    // be part of it.
    const QImage before = screen();

    pointer.moveTo(origin + QPoint(40, 40));
    ASSERT_TRUE(test::openOverlayWithShortcut(keyboard, app_.first().processId(), 'a'));
    // Both corners fall inside the 700 by 500 pattern, so the saved region holds nothing but
    // pattern pixels.
    test::expectADragSavesWhatWasShown(pointer, origin + QPoint(57, 33), origin + QPoint(618, 444),
                                       before, saveFolder_);
}

}  // namespace
}  // namespace klipta
