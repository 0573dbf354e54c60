// The settings window in the running application, on a real X server with a
// window manager: opened from the tray menu, edited with the pointer and the
// keyboard as a person would.

#include <optional>
#include <utility>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QRect>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "support/AccessibleControls.h"
#include "support/ClientWindows.h"
#include "support/LaunchedApp.h"
#include "support/OverlayWindows.h"
#include "support/StatusMenuHost.h"
#include "support/XTestKeyboard.h"
#include "support/XTestPointer.h"

namespace klipta {
namespace {

using test::clientWindow;
using test::clientWindowIsActive;

constexpr xcb_keysym_t kA = 'a';
constexpr xcb_keysym_t kQ = 'q';
// The sidebar's rows, one a page.
const QString kSidebarRow = QStringLiteral("list item");

QImage look(const QRect& area) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage();
}

// What `area` shows once two looks a moment apart agree: a fade or a hover
// has finished. A null image when it never settles.
QImage settledLook(const QRect& area) {
    QImage last = look(area);
    QImage now;
    const bool settled = QTest::qWaitFor(
        [&] {
            QTest::qWait(100);
            now = std::exchange(last, look(area));
            return now == last;
        },
        10000);
    return settled ? last : QImage();
}

// The next settled look of `area` that differs from `old`: what a click or a
// key changed there. A null image when nothing changed.
QImage changedLook(const QRect& area, const QImage& old) {
    QImage now;
    const bool changed = QTest::qWaitFor(
        [&] {
            now = settledLook(area);
            return !now.isNull() && now != old;
        },
        10000);
    return changed ? now : QImage();
}

class SettingsInTheAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tray.isReady()) << "no private session bus for the tray host";
        ASSERT_TRUE(keyboard.isReady());
        ASSERT_TRUE(pointer.isReady());
        ASSERT_TRUE(controls.isReady()) << "no accessibility bus on the tray host's session";
        app.writeSettings(R"({"onboarding.progress": "completed",
            "labs.agentCLI.enabled": false})");
        app.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), tray.busAddress());
        ASSERT_TRUE(app.start(app.first()).waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tray.items().isEmpty(); }, test::kAppWaitMs))
            << "the application's status item never reached the tray";
    }

    // Opens the settings window from the tray menu; its rectangle on screen,
    // once it is the active window (clicks and keys reach it) and drawn.
    QRect openSettings() {
        EXPECT_TRUE(tray.choose(QStringLiteral("设置…")));
        std::optional<QRect> window;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return (window = clientWindow(QStringLiteral("设置"))).has_value(); }, 20000));
        EXPECT_TRUE(
            QTest::qWaitFor([] { return clientWindowIsActive(QStringLiteral("设置")); }, 20000))
            << "the settings window was never made the active window";
        if (!window) {
            return {};
        }
        EXPECT_FALSE(settledLook(*window).isNull()) << "the settings window never settled";
        return *window;
    }

    void click(QPoint at) {
        pointer.moveTo(at);
        pointer.button(1, true);
        pointer.button(1, false);
    }

    // The middle of the control of that accessible name (and role), once
    // it shows.
    QPoint control(const QString& name, const QString& role = {}) {
        std::optional<QRect> found;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return (found = controls.find(app.first().processId(), name, role)).has_value();
            },
            20000))
            << "no control named " << name.toStdString() << " shows";
        return found ? found->center() : QPoint();
    }

    test::StatusMenuHost tray;
    // Switched on before the application starts, so that it joins.
    test::AccessibleControls controls{tray.busAddress()};
    test::LaunchedApp app;
    test::XTestKeyboard keyboard;
    test::XTestPointer pointer;
};

TEST_F(SettingsInTheAppTest, TheLoginSwitchWritesAndRemovesTheAutostartEntry) {
    const QRect window = openSettings();
    ASSERT_GE(window.width(), 700);
    const QString entry =
        app.home() + QStringLiteral("/.config/autostart/app.klipta.Klipta.desktop");
    ASSERT_FALSE(QFile::exists(entry));

    // The switch is on the general page.
    click(control(QStringLiteral("通用"), kSidebarRow));
    const QPoint loginSwitch = control(QStringLiteral("登录时自动启动"));
    ASSERT_TRUE(window.contains(loginSwitch));
    click(loginSwitch);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(entry); }, 10000))
        << "no autostart entry after switching start at login on";
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("\nExec=" + test::LaunchedApp::program().toUtf8() + "\n"))
        << text.data();
    EXPECT_TRUE(text.contains("\nIcon=app.klipta.Klipta\n")) << text.data();

    click(loginSwitch);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(entry); }, 10000))
        << "the autostart entry stayed after switching start at login off";
}

TEST_F(SettingsInTheAppTest, ARecordedRegionShortcutStartsCapturesAndTheOldOneNoLongerDoes) {
    const QRect window = openSettings();
    ASSERT_GE(window.width(), 700);
    // The old shortcut works before the change.
    keyboard.chord({test::keysym::ControlL, test::keysym::AltL}, kA);
    ASSERT_TRUE(QTest::qWaitFor(test::overlayIsUp, 15000)) << "Ctrl+Alt+A started no capture";
    keyboard.chord({}, test::keysym::Escape);
    ASSERT_TRUE(QTest::qWaitFor([] { return !test::overlayIsUp(); }, 15000));

    // The capture hid the settings window; open it again on the same page.
    const QRect reopened = openSettings();
    const QImage generalPage = settledLook(reopened);
    click(control(QStringLiteral("快捷键"), kSidebarRow));
    ASSERT_FALSE(changedLook(reopened, generalPage).isNull()) << "the shortcuts page did not open";
    // Every recorder has the same name: the region's is the one in the row
    // of its title.
    const QPoint regionTitle = control(QStringLiteral("区域截图"), QStringLiteral("label"));
    QPoint regionRecorder;
    for (const QRect& recorder :
         controls.findAll(app.first().processId(), QStringLiteral("录制快捷键"))) {
        if (recorder.top() <= regionTitle.y() && regionTitle.y() <= recorder.bottom()) {
            regionRecorder = recorder.center();
        }
    }
    ASSERT_TRUE(reopened.contains(regionRecorder)) << "no recorder in the region's row";

    // The field shows when it records and when it took the keys. Each key
    // goes out once: a chord sent again after the recording ended would
    // start a second capture that outlives the Escape below.
    pointer.moveTo(regionRecorder);
    const QImage hovered = settledLook(reopened);
    click(regionRecorder);
    const QImage recording = changedLook(reopened, hovered);
    ASSERT_FALSE(recording.isNull()) << "a click on the field started no recording";
    keyboard.chord({test::keysym::ControlL, test::keysym::AltL}, kQ);
    // The field shows the new keys only once the shortcuts are registered again.
    ASSERT_FALSE(changedLook(reopened, recording).isNull()) << "the field never took Ctrl+Alt+Q";
    keyboard.chord({test::keysym::ControlL, test::keysym::AltL}, kQ);
    const bool started = QTest::qWaitFor(test::overlayIsUp, 15000);
    ASSERT_TRUE(started) << "Ctrl+Alt+Q started no capture";
    keyboard.chord({}, test::keysym::Escape);
    ASSERT_TRUE(QTest::qWaitFor([] { return !test::overlayIsUp(); }, 15000));

    // The old one no longer does: nothing comes up within a generous wait.
    keyboard.chord({test::keysym::ControlL, test::keysym::AltL}, kA);
    EXPECT_FALSE(QTest::qWaitFor(test::overlayIsUp, 3000)) << "Ctrl+Alt+A still starts a capture";
}

}  // namespace
}  // namespace klipta
