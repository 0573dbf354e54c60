#include <algorithm>
#include <csignal>
#include <nlohmann/json.hpp>
#include <set>
#include <unistd.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "agent/wire/AgentProtocol.h"
#include "platform/X11ScreenService.h"
#include "platform/XcbConnection.h"
#include "support/AppWaits.h"
#include "support/TerminalWindow.h"

// What the skill document tells a coding agent, tried with the tool against
// the application from the build's bundle tree, under a real X server.
namespace klipta {
namespace {

using Json = nlohmann::json;

const QColor kWindowColour(40, 160, 90);
const QColor kCoverColour(200, 30, 30);

const QString kTool = QStringLiteral(KLIPTA_BUILD_DIR "/libexec/klipta/klipta");
const QString kApp = QStringLiteral(KLIPTA_BUILD_DIR "/bin/klipta-app");

std::set<std::string> keysOf(const Json& object) {
    std::set<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.insert(it.key());
    }
    return keys;
}

void paint(QWidget& widget, const QColor& colour) {
    widget.setAutoFillBackground(true);
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, colour);
    widget.setPalette(palette);
}

class AgentEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("HOME"), home_.path());
        environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.path() + "/.config");
        environment_.insert(QStringLiteral("XDG_DATA_HOME"), home_.path() + "/.local/share");
        environment_.insert(QStringLiteral("XDG_CACHE_HOME"), home_.path() + "/.cache");
        environment_.insert(QStringLiteral("KLIPTA_SOCKET"), socketPath());
        environment_.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment_.remove(QStringLiteral("LC_ALL"));
        environment_.remove(QStringLiteral("LC_MESSAGES"));
        environment_.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        environment_.insert(QStringLiteral("PATH"), QFileInfo(kTool).path() + ":" +
                                                        environment_.value(QStringLiteral("PATH")));
    }

    void TearDown() override {
        if (app_.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(app_.processId()), SIGTERM);
            if (!app_.waitForFinished(test::kAppWaitMs)) {
                app_.kill();
                app_.waitForFinished(5000);
            }
        }
        if (bus_.state() != QProcess::NotRunning) {
            bus_.terminate();
            bus_.waitForFinished(5000);
        }
    }

    // Settings of a user past the welcome: no window opens in the middle of
    // the screen, over what a test shows there, at some moment of the start.
    void skipWelcome() {
        ASSERT_TRUE(QDir().mkpath(home_.path() + "/.config/Klipta"));
        QFile settings(home_.path() + "/.config/Klipta/settings.json");
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(R"({"onboarding.progress": "completed"})");
    }

    // Starts the application; with `waitForSocket` returns once its socket
    // file is there.
    void startApp(const QProcessEnvironment& extra = {}, bool waitForSocket = true,
                  const QString& socket = {}) {
        QProcessEnvironment environment = environment_;
        for (const QString& key : extra.keys()) {
            environment.insert(key, extra.value(key));
        }
        app_.setProcessEnvironment(environment);
        app_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app_.start(kApp, {});
        ASSERT_TRUE(app_.waitForStarted(5000));
        if (waitForSocket) {
            const QString path = socket.isEmpty() ? socketPath() : socket;
            ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(path); }, test::kAppWaitMs))
                << "the agent server did not come up";
        }
    }

    // The ids of the application's windows that are on screen, as X sees
    // them; with `title`, those whose title matches it.
    QStringList appWindowsOnScreen(const QString& title = {}) {
        QStringList arguments{QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--pid"), QString::number(app_.processId())};
        if (!title.isEmpty()) {
            arguments << QStringLiteral("--name") << title;
        }
        QProcess search;
        search.start(QStringLiteral("xdotool"), arguments);
        search.waitForFinished(10000);
        return QString::fromUtf8(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }

    // A decorated window of this process, painted in one colour.
    std::unique_ptr<QWidget> showWindow(const QString& title, const QRect& geometry,
                                        const QColor& colour) {
        auto window = std::make_unique<QWidget>();
        window->setWindowTitle(title);
        paint(*window, colour);
        window->setGeometry(geometry);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Until the window manager has framed it and the screen shows it, a
        // capture would neither find it nor read its colour.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const QPoint centre = window->mapToGlobal(window->rect().center());
                const QImage shown = QGuiApplication::primaryScreen()
                                         ->grabWindow(0, centre.x(), centre.y(), 1, 1)
                                         .toImage();
                return window->frameGeometry() != window->geometry() &&
                       shown.pixelColor(0, 0).rgb() == colour.rgb();
            },
            10000))
            << "the window " << title.toStdString() << " never showed";
        return window;
    }

    QString socketPath() const { return home_.path() + QStringLiteral("/agent.sock"); }

    struct ToolRun {
        int exitCode = -1;
        std::string out;
        std::string err;
    };
    ToolRun klipta(const QStringList& arguments) {
        QProcess tool;
        tool.setProcessEnvironment(environment_);
        tool.setWorkingDirectory(home_.path());
        tool.start(kTool, arguments);
        // The test's own windows keep answering the server meanwhile, as any
        // program's do: a window capture asks the covered window to paint
        // again what lies under the cover.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return tool.state() == QProcess::NotRunning || tool.waitForFinished(1); },
            30000));
        return {tool.exitCode(), tool.readAllStandardOutput().toStdString(),
                tool.readAllStandardError().toStdString()};
    }

    // The answer line of a --json run, checked to be one compact line with
    // sorted keys (the encoder writes exactly that form).
    Json answer(const QStringList& arguments, int exitCode = 0) {
        const ToolRun run = klipta(arguments + QStringList{QStringLiteral("--json")});
        EXPECT_EQ(run.exitCode, exitCode) << run.err;
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
        const std::string line = run.out.substr(0, run.out.find('\n'));
        const Json json = Json::parse(line, nullptr, false);
        EXPECT_TRUE(json.is_object()) << line;
        if (json.is_object() && json.value("ok", false)) {
            EXPECT_EQ(encodeAgentResponse(decodeAgentResponse(line)), line);
        }
        return json;
    }

    AgentResponse decoded(const Json& json) { return decodeAgentResponse(json.dump()); }

    QTemporaryDir home_;
    QProcessEnvironment environment_;
    QProcess app_;
    QProcess bus_;  // a session bus of the test's own, when it needs one
};

TEST_F(AgentEndToEndTest, StartingStatusAndTheShapeOfEveryAnswer) {
    // Before the app is there: not_running.
    const ToolRun early = klipta({QStringLiteral("status")});
    EXPECT_EQ(early.exitCode, 1);
    EXPECT_EQ(early.err.rfind("klipta: not_running: ", 0), 0u) << early.err;

    // A session bus of this test's own: switching accessibility on below
    // must not change the session that other tests share.
    bus_.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1")});
    ASSERT_TRUE(bus_.waitForReadyRead(10000));
    const QString address = QString::fromUtf8(bus_.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());
    environment_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);

    // The documented wait.
    startApp({}, /*waitForSocket=*/false);
    QProcess wait;
    wait.setProcessEnvironment(environment_);
    wait.start(QStringLiteral("bash"),
               {QStringLiteral("-c"),
                QStringLiteral("for i in $(seq 50); do klipta status >/dev/null 2>&1 && exit 0; "
                               "sleep 0.2; done; exit 1")});
    ASSERT_TRUE(wait.waitForFinished(30000));
    ASSERT_EQ(wait.exitCode(), 0) << "klipta status never answered";

    const Json status = answer({QStringLiteral("status")});
    EXPECT_EQ(keysOf(status), (std::set<std::string>{"ok", "status"}));
    EXPECT_EQ(
        keysOf(status["status"]),
        (std::set<std::string>{"accessibilityGranted", "agentSaveDirectory", "appName", "bundleID",
                               "pid", "screenRecordingGranted", "socketPath", "version"}));
    EXPECT_EQ(status["status"]["appName"], "Klipta");
    EXPECT_EQ(status["status"]["bundleID"], "app.klipta.Klipta");
    EXPECT_EQ(status["status"]["pid"], app_.processId());
    EXPECT_EQ(status["status"]["socketPath"], socketPath().toStdString());
    EXPECT_EQ(status["status"]["screenRecordingGranted"], true);
    const QString agents =
        QString::fromStdString(status["status"]["agentSaveDirectory"].get<std::string>());
    EXPECT_TRUE(agents.endsWith(QStringLiteral("/agents"))) << agents.toStdString();
    EXPECT_FALSE(QFileInfo::exists(agents)) << "need not exist yet";

    // Accessibility: granted once the session's accessibility bus is on.
    EXPECT_TRUE(status["status"]["accessibilityGranted"].is_boolean());
    QProcess busctl;
    busctl.setProcessEnvironment(environment_);
    busctl.start(
        QStringLiteral("busctl"),
        {QStringLiteral("--user"), QStringLiteral("set-property"), QStringLiteral("org.a11y.Bus"),
         QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Status"),
         QStringLiteral("IsEnabled"), QStringLiteral("b"), QStringLiteral("true")});
    ASSERT_TRUE(busctl.waitForFinished(10000));
    EXPECT_EQ(busctl.exitCode(), 0) << busctl.readAllStandardError().toStdString();
    EXPECT_EQ(answer({QStringLiteral("status")})["status"]["accessibilityGranted"], true);

    const Json displays = answer({QStringLiteral("displays")});
    EXPECT_EQ(keysOf(displays), (std::set<std::string>{"displays", "ok"}));
    ASSERT_EQ(displays["displays"].size(), 1u);
    EXPECT_EQ(keysOf(displays["displays"][0]),
              (std::set<std::string>{"displayID", "frame", "isMain", "pixelHeight", "pixelWidth",
                                     "scale"}));
    EXPECT_EQ(displays["displays"][0]["frame"],
              Json::parse(R"({"height":1080,"width":1920,"x":0,"y":0})"));
    EXPECT_EQ(displays["displays"][0]["scale"], 1);

    const Json none = answer({QStringLiteral("windows"), QStringLiteral("--title"),
                              QStringLiteral("no window has this title")});
    EXPECT_EQ(none, Json::parse(R"({"ok":true,"windows":[]})"));

    const Json failure =
        answer({QStringLiteral("capture"), QStringLiteral("--display"), QStringLiteral("1")}, 1);
    EXPECT_EQ(keysOf(failure), (std::set<std::string>{"error", "ok"}));
    EXPECT_EQ(keysOf(failure["error"]), (std::set<std::string>{"code", "message"}));
    EXPECT_EQ(failure["error"]["code"], "display_not_found");
    EXPECT_EQ(failure["ok"], false);
}

TEST_F(AgentEndToEndTest, WindowsTheirFramesAndWhatAWindowCaptureHolds) {
    startApp();
    auto target =
        showWindow(QStringLiteral("Klipta 端到端目标"), QRect(200, 150, 320, 240), kWindowColour);
    // Half of the target covered by a window in front of it.
    auto cover =
        showWindow(QStringLiteral("Klipta cover"), QRect(360, 100, 300, 400), kCoverColour);

    const Json windows =
        answer({QStringLiteral("windows"), QStringLiteral("--title"), QStringLiteral("端到端")});
    ASSERT_EQ(windows["windows"].size(), 1u);
    const Json& entry = windows["windows"][0];
    EXPECT_EQ(keysOf(entry),
              (std::set<std::string>{"appName", "displayID", "frame", "isActive", "isOnScreen",
                                     "layer", "pid", "title", "windowID"}))
        << "bundleID is never present";
    const AgentWindowInfo window = decoded(windows).windows->front();
    EXPECT_EQ(window.pid, static_cast<std::int32_t>(QCoreApplication::applicationPid()));
    EXPECT_EQ(window.layer, 0);
    EXPECT_TRUE(window.isOnScreen);
    EXPECT_FALSE(window.appName.empty());
    // Case does not matter in a filter.
    EXPECT_EQ(answer({QStringLiteral("windows"), QStringLiteral("--title"),
                      QStringLiteral("KLIPTA 端到端")})["windows"]
                  .size(),
              1u);

    // The frame includes what the window manager draws around the client.
    const QRect frame = target->frameGeometry();
    EXPECT_EQ(window.frame, (AgentRect{double(frame.x()), double(frame.y()), double(frame.width()),
                                       double(frame.height())}));
    ASSERT_GT(frame.height(), 240) << "the window manager drew a title bar";

    // The window alone, by its number, into a relative path: its own content
    // where the cover lies over it on screen.
    const Json byWindow = answer({QStringLiteral("capture"), QStringLiteral("--window"),
                                  QStringLiteral("0x%1").arg(window.windowID, 0, 16),
                                  QStringLiteral("-o"), QStringLiteral("shots/window.png")});
    const AgentCapturePayload capture = *decoded(byWindow).capture;
    EXPECT_EQ(capture.path, (home_.path() + "/shots/window.png").toStdString());
    const QImage image(QString::fromStdString(capture.path));
    ASSERT_EQ(image.size(), frame.size());
    const QPoint clientMiddle = target->geometry().center() - frame.topLeft();
    const QPoint underCover =
        QPoint(target->geometry().right() - 20, clientMiddle.y()) - QPoint(frame.x(), 0);
    EXPECT_EQ(image.pixelColor(clientMiddle).rgb(), kWindowColour.rgb());
    EXPECT_EQ(image.pixelColor(underCover).rgb(), kWindowColour.rgb());

    // Minimized: not listed, unless asked for, then after every window on
    // screen and as not on screen; not captured.
    auto minimized =
        showWindow(QStringLiteral("Klipta 最小化"), QRect(100, 500, 200, 150), kWindowColour);
    minimized->showMinimized();
    const QString minimizedTitle = QStringLiteral("最小化");
    // Wait until the window manager has the window and has minimized it: an
    // empty list alone is also what a window not yet mapped gives.
    AgentResponse all;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (!answer({QStringLiteral("windows"), QStringLiteral("--title"),
                         minimizedTitle})["windows"]
                     .empty()) {
                return false;
            }
            all =
                decoded(answer({QStringLiteral("windows"), QStringLiteral("--include-offscreen")}));
            return all.windows && std::any_of(all.windows->begin(), all.windows->end(),
                                              [&](const AgentWindowInfo& w) {
                                                  return w.windowID == minimized->winId() &&
                                                         !w.isOnScreen;
                                              });
        },
        5000));
    ASSERT_TRUE(all.windows);
    const auto& list = *all.windows;
    const auto firstHidden = std::find_if(list.begin(), list.end(),
                                          [](const AgentWindowInfo& w) { return !w.isOnScreen; });
    ASSERT_NE(firstHidden, list.end());
    EXPECT_TRUE(std::all_of(firstHidden, list.end(),
                            [](const AgentWindowInfo& w) { return !w.isOnScreen; }));
    EXPECT_TRUE(std::is_sorted(firstHidden, list.end(), [](const auto& a, const auto& b) {
        return a.windowID < b.windowID;
    }));
    const auto hidden = std::find_if(list.begin(), list.end(), [&](const AgentWindowInfo& w) {
        return w.windowID == minimized->winId();
    });
    ASSERT_NE(hidden, list.end());
    EXPECT_FALSE(hidden->isOnScreen);

    const auto codeOf = [&](const QStringList& arguments) {
        return answer(arguments, 1)["error"]["code"].get<std::string>();
    };
    EXPECT_EQ(codeOf({QStringLiteral("capture"), QStringLiteral("--window"),
                      QString::number(minimized->winId())}),
              "window_offscreen");
    EXPECT_EQ(codeOf({QStringLiteral("capture"), QStringLiteral("--title"), minimizedTitle}),
              "window_not_found");
    EXPECT_EQ(codeOf({QStringLiteral("capture"), QStringLiteral("--title"), minimizedTitle,
                      QStringLiteral("--include-offscreen")}),
              "window_offscreen");

    // The app's message passes unchanged through the English tool.
    const ToolRun missing =
        klipta({QStringLiteral("capture"), QStringLiteral("--window"), QStringLiteral("1")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "klipta: window_not_found: 未找到 windowID=1 的窗口（可能已关闭）。\n");
}

TEST_F(AgentEndToEndTest, EachTargetKindAnswersItsFieldsAndRectanglesRound) {
    startApp();
    auto target =
        showWindow(QStringLiteral("Klipta kinds"), QRect(200, 150, 320, 240), kWindowColour);
    const AgentWindowInfo window =
        *decoded(answer({QStringLiteral("windows"), QStringLiteral("--title"),
                         QStringLiteral("Klipta kinds")}))
             .windows->begin();
    const QString id = QString::number(window.windowID);

    struct Case {
        QStringList arguments;
        const char* kind;
        bool window;
        bool rect;
    };
    const Case cases[] = {
        {{QStringLiteral("--window"), id}, "window", true, false},
        {{QStringLiteral("--window"), id, QStringLiteral("--rect"), QStringLiteral("1,2,30,40")},
         "window_rect",
         true,
         true},
        {{QStringLiteral("--screen")}, "display", false, false},
        {{QStringLiteral("--screen"), QStringLiteral("--rect"), QStringLiteral("10.5,0,20.4,10")},
         "display_rect",
         false,
         true},
        {{QStringLiteral("--rect"), QStringLiteral("10.3,10.6,20,20")}, "rect", false, true},
    };
    std::map<std::string, AgentCapturePayload> byKind;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const Json json = answer(QStringList{QStringLiteral("capture")} + c.arguments);
        std::set<std::string> expected = {"capturedAt", "displayID", "elapsedMs",
                                          "format",     "path",      "pixelHeight",
                                          "pixelWidth", "scale",     "targetKind"};
        if (c.window) {
            expected.insert("window");
        }
        if (c.rect) {
            expected.insert("rect");
        }
        EXPECT_EQ(keysOf(json["capture"]), expected);
        const AgentCapturePayload payload = *decoded(json).capture;
        EXPECT_EQ(payload.targetKind, c.kind);
        EXPECT_TRUE(QDir::isAbsolutePath(QString::fromStdString(payload.path)));
        EXPECT_TRUE(QRegularExpression(
                        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                        .match(QString::fromStdString(payload.capturedAt))
                        .hasMatch())
            << payload.capturedAt;
        const QImage written(QString::fromStdString(payload.path));
        EXPECT_EQ(written.size(), QSize(payload.pixelWidth, payload.pixelHeight));
        byKind[c.kind] = payload;
    }
    EXPECT_EQ(byKind["window"].window->windowID, window.windowID);
    EXPECT_EQ(byKind["window_rect"].rect, (AgentRect{1, 2, 30, 40}));
    // A crop rounds each number to whole pixels, halves away from zero.
    EXPECT_EQ(byKind["display_rect"].rect, (AgentRect{11, 0, 20, 10}));
    EXPECT_EQ(byKind["display_rect"].pixelWidth, 20);
    // A rectangle alone takes every point it touches, and reports itself.
    EXPECT_EQ(byKind["rect"].rect, (AgentRect{10.3, 10.6, 20, 20}));
    EXPECT_EQ(QSize(byKind["rect"].pixelWidth, byKind["rect"].pixelHeight), QSize(21, 21));
    const QImage screen(QString::fromStdString(byKind["display"].path));
    EXPECT_EQ(
        QImage(QString::fromStdString(byKind["rect"].path)).convertToFormat(QImage::Format_RGB32),
        screen.copy(10, 10, 21, 21).convertToFormat(QImage::Format_RGB32));

    // JPEG is named jpg, in the agents folder by default.
    const AgentCapturePayload jpeg =
        *decoded(answer({QStringLiteral("capture"), QStringLiteral("--screen"),
                         QStringLiteral("--format"), QStringLiteral("JPEG")}))
             .capture;
    EXPECT_EQ(jpeg.format, "jpg");
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("/agents/Klipta-\\d{4}-\\d\\d-\\d\\d-\\d{6}-[0-9a-f]{6}\\.jpg$"))
                    .match(QString::fromStdString(jpeg.path))
                    .hasMatch())
        << jpeg.path;

    // Only a regular file is replaced.
    QFile::link(QStringLiteral("elsewhere.png"), home_.filePath(QStringLiteral("link.png")));
    EXPECT_EQ(answer({QStringLiteral("capture"), QStringLiteral("--screen"), QStringLiteral("-o"),
                      QStringLiteral("link.png")},
                     1)["error"]["code"],
              "capture_failed");
    EXPECT_TRUE(QFileInfo(home_.filePath(QStringLiteral("link.png"))).isSymLink());

    // Raw requests: other keys ignored, a relative path from the caller's
    // folder, a value of the wrong type refused.
    const AgentCapturePayload raw =
        *decoded(answer({QStringLiteral("--raw"),
                         QStringLiteral(R"({"action":"capture","screen":true,)"
                                        R"("outputPath":"raw/s.png","clientVersion":"9"})")}))
             .capture;
    EXPECT_EQ(raw.path, (home_.path() + "/raw/s.png").toStdString());
    EXPECT_EQ(answer({QStringLiteral("--raw"), QStringLiteral(R"({"action":"windows","pid":"1"})")},
                     1)["error"]["code"],
              "invalid_request");
}

// Points and pixels differ by the scale Qt gives the display.
TEST_F(AgentEndToEndTest, AtScaleTwoAPointIsTwoPixels) {
    QProcessEnvironment scaled;
    scaled.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    startApp(scaled);
    const AgentDisplayInfo display = decoded(answer({QStringLiteral("displays")})).displays->at(0);
    EXPECT_EQ(display.scale, 2);
    EXPECT_EQ(display.frame, (AgentRect{0, 0, 960, 540}));
    EXPECT_EQ(display.pixelWidth, 1920);
    EXPECT_EQ(display.pixelHeight, 1080);

    const AgentCapturePayload rect =
        *decoded(answer({QStringLiteral("capture"), QStringLiteral("--rect"),
                         QStringLiteral("10,10,40,30")}))
             .capture;
    EXPECT_EQ(rect.scale, 2);
    EXPECT_EQ(QSize(rect.pixelWidth, rect.pixelHeight), QSize(80, 60));
    const AgentCapturePayload screen =
        *decoded(answer({QStringLiteral("capture"), QStringLiteral("--screen")})).capture;
    EXPECT_EQ(QSize(screen.pixelWidth, screen.pixelHeight), QSize(1920, 1080));
    EXPECT_EQ(QImage(QString::fromStdString(rect.path)).convertToFormat(QImage::Format_RGB32),
              QImage(QString::fromStdString(screen.path))
                  .copy(20, 20, 80, 60)
                  .convertToFormat(QImage::Format_RGB32));
}

// Without KLIPTA_SOCKET the app listens in the session's private runtime
// folder, where no one else can take the name first, and the tool finds it
// there.
TEST_F(AgentEndToEndTest, WithoutASocketVariableBothMeetInTheRuntimeFolder) {
    const QString runtime = home_.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkdir(runtime));
    ASSERT_TRUE(
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    environment_.remove(QStringLiteral("KLIPTA_SOCKET"));
    environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    const QString socket = runtime + QStringLiteral("/klipta-agent.sock");
    startApp({}, true, socket);
    EXPECT_EQ(answer({QStringLiteral("status")})["status"]["socketPath"], socket.toStdString());
}

// The switch "启用本地服务" on the Labs page takes the socket away; waiting
// does not bring it back, only switching it on does, and the tool says so.
TEST_F(AgentEndToEndTest, WithTheLabsSwitchOffThereIsNoSocketToWaitFor) {
    QDir().mkpath(home_.filePath(QStringLiteral(".config/Klipta")));
    QFile settings(home_.filePath(QStringLiteral(".config/Klipta/settings.json")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"labs.agentCLI.enabled": false})");
    settings.close();
    startApp({}, /*waitForSocket=*/false);
    // Start-up has passed the agent interface once the app shows the welcome
    // window of a first start, its last step; the menu window that stands in
    // for a missing tray comes before it. A sanitized start on a loaded
    // machine takes tens of seconds.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !appWindowsOnScreen(QStringLiteral("欢迎使用 Klipta")).isEmpty(); },
        test::kAppWaitMs));
    EXPECT_FALSE(QFile::exists(socketPath()));
    const ToolRun status = klipta({QStringLiteral("status")});
    EXPECT_EQ(status.exitCode, 1);
    EXPECT_EQ(status.err.rfind("klipta: not_running: ", 0), 0u) << status.err;
    EXPECT_NE(status.err.find("启用本地服务"), std::string::npos) << status.err;
}

// Screen and rectangle captures show whatever is on screen, Klipta's own
// windows included (on a first start: the welcome window; without a tray:
// the menu window); a window target is the window alone.
TEST_F(AgentEndToEndTest, ScreenCapturesShowKliptasWindowsWindowCapturesDoNot) {
    auto backdrop =
        showWindow(QStringLiteral("Klipta backdrop"), QRect(20, 20, 1880, 1000), kWindowColour);
    startApp();
    std::vector<AgentWindowInfo> own;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const ToolRun run = klipta({QStringLiteral("windows"), QStringLiteral("--include-self"),
                                        QStringLiteral("--json")});
            own.clear();
            try {
                for (const AgentWindowInfo& window :
                     decodeAgentResponse(run.out.substr(0, run.out.find('\n')))
                         .windows.value_or(std::vector<AgentWindowInfo>{})) {
                    if (window.pid == app_.processId()) {
                        own.push_back(window);
                    }
                }
            } catch (const AgentWireError&) {
            }
            return own.size() == 2;
        },
        15000))
        << "the welcome and the menu window";
    std::set<std::string> titles;
    for (const AgentWindowInfo& window : own) {
        titles.insert(window.title);
    }
    EXPECT_EQ(titles, (std::set<std::string>{"欢迎使用 Klipta", "Klipta 菜单"}));

    const AgentWindowInfo ours =
        decoded(answer({QStringLiteral("windows"), QStringLiteral("--title"),
                        QStringLiteral("Klipta backdrop")}))
            .windows->front();
    const QImage screen(QString::fromStdString(
        decoded(answer({QStringLiteral("capture"), QStringLiteral("--screen")})).capture->path));
    const QImage alone(QString::fromStdString(
        decoded(answer({QStringLiteral("capture"), QStringLiteral("--window"),
                        QString::number(ours.windowID)}))
            .capture->path));
    for (const AgentWindowInfo& window : own) {
        SCOPED_TRACE(window.title);
        const QPoint middle(static_cast<int>(window.frame.x + window.frame.width / 2),
                            static_cast<int>(window.frame.y + window.frame.height / 2));
        EXPECT_NE(screen.pixelColor(middle).rgb(), kWindowColour.rgb());
        const QString around = QStringLiteral("%1,%2,4,4").arg(middle.x()).arg(middle.y());
        const QImage rect(QString::fromStdString(
            decoded(answer({QStringLiteral("capture"), QStringLiteral("--rect"), around}))
                .capture->path));
        EXPECT_NE(rect.pixelColor(0, 0).rgb(), kWindowColour.rgb());
        const QPoint inOurs =
            middle - QPoint(static_cast<int>(ours.frame.x), static_cast<int>(ours.frame.y));
        EXPECT_EQ(alone.pixelColor(inOurs).rgb(), kWindowColour.rgb());
    }
}

// A program that paints nothing (stopped, as a hung or busy one is): its
// window comes as the screen shows it; where another window covers part of
// it, nothing can show that part, and the capture fails saying why rather
// than answer with the window's bare background. The screen is left as it
// was either way.
TEST_F(AgentEndToEndTest, AStoppedProgramsWindowComesAsTheScreenShowsItOrNotAtAll) {
    // No welcome window: the screen stays still once the menu window shows.
    skipWelcome();
    startApp();
    auto screen = X11ScreenService::open();
    ASSERT_NE(screen, nullptr);
    const CapturableDisplay display = screen->displays().front();
    const auto wholeScreen = [&] { return screen->captureRegion(display, display.frame, 1.0, {}); };
    // The menu window maps before it paints its rows, and a slow first paint
    // can look still for a while: the screen counts as settled only once
    // the rows show.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const ToolRun run = klipta({QStringLiteral("windows"), QStringLiteral("--include-self"),
                                        QStringLiteral("--title"), QStringLiteral("Klipta 菜单"),
                                        QStringLiteral("--json")});
            try {
                const auto windows = decodeAgentResponse(run.out.substr(0, run.out.find('\n')))
                                         .windows.value_or(std::vector<AgentWindowInfo>{});
                if (windows.empty()) {
                    return false;
                }
                const AgentWindowInfo& menu = windows.front();
                const QImage shown = test::onScreen(
                    *screen,
                    QRectF(menu.frame.x, menu.frame.y, menu.frame.width, menu.frame.height));
                const QRgb first = shown.pixel(shown.width() / 2, shown.height() / 2);
                for (int y = 0; y < shown.height(); ++y) {
                    if (shown.pixel(shown.width() / 2, y) != first) {
                        return true;
                    }
                }
            } catch (const AgentWireError&) {
            }
            return false;
        },
        test::kAppWaitMs))
        << "the menu window's rows";
    // The whole screen once it shows the same on two looks in a row.
    const auto stillScreen = [&] {
        QImage last;
        QImage shown;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                shown = wholeScreen();
                const bool same = shown == last;
                last = shown;
                return same;
            },
            10000));
        return shown;
    };
    struct Case {
        const char* name;
        bool covered;
    };
    for (const Case& c : {Case{"on top", false}, Case{"half covered", true}}) {
        SCOPED_TRACE(c.name);
        // Left of the application's own windows, which open in the middle
        // and at the top right.
        test::TerminalWindow terminal(test::TerminalWindow::filled());
        const auto term = terminal.start(*screen, QStringLiteral("60x20+20+60"));
        ASSERT_TRUE(term.has_value());
        const QRect frame = term->frame.toRect();
        std::unique_ptr<QWidget> cover;
        if (c.covered) {
            cover = showWindow(
                QStringLiteral("Klipta cover"),
                QRect(frame.center().x(), frame.y() + 40, frame.width(), frame.height() / 2),
                kCoverColour);
        }
        const QImage shown = test::onScreen(*screen, frame);
        terminal.stop();
        const QImage before = stillScreen();

        const Json json = answer(
            {QStringLiteral("capture"), QStringLiteral("--window"), QString::number(term->windowID),
             QStringLiteral("-o"), QStringLiteral("stopped-%1.png").arg(int(c.covered))},
            c.covered ? 1 : 0);
        if (c.covered) {
            EXPECT_EQ(json["error"]["code"], "capture_failed");
            EXPECT_EQ(json["error"]["message"],
                      "目标窗口未能及时重绘，请确认该程序仍在响应后重试。");
            EXPECT_FALSE(QFile::exists(home_.filePath(QStringLiteral("stopped-1.png"))));
        } else {
            const QImage image(QString::fromStdString(decoded(json).capture->path));
            EXPECT_TRUE(image.convertToFormat(shown.format()) == shown)
                << "the window as the screen shows it";
        }
        EXPECT_TRUE(wholeScreen() == before) << "the screen is as it was";
        terminal.close();
    }
}

// Only the client windows that `klipta windows` lists are window targets:
// the frame a window manager draws around one is not. A minimized window
// answers window_offscreen until something restores it (the tool cannot);
// activating it with xdotool does.
TEST_F(AgentEndToEndTest, WindowIdsAreClientWindowsOnScreen) {
    startApp();
    auto target =
        showWindow(QStringLiteral("Klipta restored"), QRect(300, 200, 320, 240), kWindowColour);
    const QString id = QString::number(target->winId());

    QProcess tree;
    tree.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id, QStringLiteral("-tree")});
    ASSERT_TRUE(tree.waitForFinished(10000));
    const QRegularExpressionMatch parent =
        QRegularExpression(QStringLiteral("Parent window id: (0x[0-9a-f]+)"))
            .match(QString::fromUtf8(tree.readAllStandardOutput()));
    ASSERT_TRUE(parent.hasMatch());
    const QString frame = parent.captured(1);
    EXPECT_EQ(
        answer({QStringLiteral("capture"), QStringLiteral("--window"), frame}, 1)["error"]["code"],
        "window_not_found");

    // Asked again and again while the window manager catches up: no
    // expectation on each answer, only on what they come to.
    const auto capture = [&] {
        const ToolRun run =
            klipta({QStringLiteral("capture"), QStringLiteral("--window"), id, "--json"});
        return Json::parse(run.out.substr(0, run.out.find('\n')), nullptr, false);
    };
    target->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return capture().value("/error/code"_json_pointer, "") == "window_offscreen"; },
        10000));
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id}),
              0);
    // Once restored it is captured, with its own content (repainted by this
    // process's event loop, which the wait runs).
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const Json restored = capture();
            if (!restored.value("ok", false)) {
                return false;
            }
            const QImage image(QString::fromStdString(restored["capture"]["path"]));
            return image.pixelColor(image.width() / 2, image.height() - 20).rgb() ==
                   kWindowColour.rgb();
        },
        10000));
}

// Asks the window manager, as a pager or the window menu does for a user, to
// add the state `name` (_NET_WM_STATE_ABOVE, _NET_WM_STATE_BELOW) to a client
// window; true once the window carries it.
bool keepWindow(WId window, const QByteArray& name) {
    auto x = XcbConnection::open();
    if (!x) {
        return false;
    }
    xcb_connection_t* c = x->get();
    const xcb_atom_t netWmState = x->atom("_NET_WM_STATE");
    const xcb_atom_t wanted = x->atom(name);
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = static_cast<xcb_window_t>(window);
    request.type = netWmState;
    request.data.data32[0] = 1;  // add
    request.data.data32[1] = wanted;
    request.data.data32[3] = 2;  // on a user's behalf
    xcb_send_event(c, 0, x->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&request));
    x->flush();
    return QTest::qWaitFor(
        [&] {
            XcbReply<xcb_get_property_reply_t> states(
                xcb_get_property_reply(c,
                                       xcb_get_property(c, 0, static_cast<xcb_window_t>(window),
                                                        netWmState, XCB_ATOM_ATOM, 0, 32),
                                       nullptr));
            if (!states || states->format != 32) {
                return false;
            }
            const auto* atoms =
                static_cast<const xcb_atom_t*>(xcb_get_property_value(states.get()));
            const int count = xcb_get_property_value_length(states.get()) / 4;
            return std::find(atoms, atoms + count, wanted) != atoms + count;
        },
        10000);
}

// A window the user keeps "always on top" or "always below" is still an
// application's ordinary window: listed without --all-layers, found by a
// filter and captured, the one on top while it is the frontmost window.
TEST_F(AgentEndToEndTest, WindowsKeptOnTopOrBelowAreOrdinaryWindows) {
    skipWelcome();
    startApp();
    auto onTop =
        showWindow(QStringLiteral("Klipta 置顶窗口"), QRect(200, 150, 320, 240), kWindowColour);
    auto below =
        showWindow(QStringLiteral("Klipta 置底窗口"), QRect(700, 150, 320, 240), kCoverColour);
    ASSERT_TRUE(keepWindow(onTop->winId(), "_NET_WM_STATE_ABOVE"));
    ASSERT_TRUE(keepWindow(below->winId(), "_NET_WM_STATE_BELOW"));

    const struct {
        QString title;
        WId id;
        std::int64_t layer;
        QColor colour;
    } cases[] = {
        {QStringLiteral("置顶窗口"), onTop->winId(), 3, kWindowColour},
        {QStringLiteral("置底窗口"), below->winId(), -1, kCoverColour},
    };
    std::vector<AgentWindowInfo> all;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            all = decoded(answer({QStringLiteral("windows")})).windows.value_or(all);
            return std::count_if(all.begin(), all.end(), [&](const AgentWindowInfo& w) {
                       return (w.windowID == onTop->winId() && w.layer == 3) ||
                              (w.windowID == below->winId() && w.layer == -1);
                   }) == 2;
        },
        10000))
        << "the default list leaves a window out";
    EXPECT_EQ(all.front().windowID, onTop->winId()) << "the window on top is the frontmost";

    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        const std::vector<AgentWindowInfo> found =
            *decoded(answer({QStringLiteral("windows"), QStringLiteral("--title"), c.title}))
                 .windows;
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].windowID, c.id);
        EXPECT_EQ(found[0].layer, c.layer);

        const AgentCapturePayload capture =
            *decoded(answer({QStringLiteral("capture"), QStringLiteral("--title"), c.title}))
                 .capture;
        EXPECT_EQ(capture.targetKind, "window");
        ASSERT_TRUE(capture.window);
        EXPECT_EQ(capture.window->windowID, c.id);
        const QImage image(QString::fromStdString(capture.path));
        EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() - 20).rgb(), c.colour.rgb());
    }
}

// Where files go: `agentSaveDirectory` is the folder itself; an empty -o is
// no path at all; a path that ends in "/" names a folder and is refused.
TEST_F(AgentEndToEndTest, OutputPathsAndTheDefaultFolder) {
    startApp();
    const std::string folder = answer({QStringLiteral("status")})["status"]["agentSaveDirectory"];
    const AgentCapturePayload empty =
        *decoded(answer({QStringLiteral("capture"), QStringLiteral("--screen"),
                         QStringLiteral("-o"), QString()}))
             .capture;
    EXPECT_EQ(QFileInfo(QString::fromStdString(empty.path)).path().toStdString(), folder);

    const Json refused = answer({QStringLiteral("capture"), QStringLiteral("--screen"),
                                 QStringLiteral("-o"), QStringLiteral("out/newdir/")},
                                1);
    EXPECT_EQ(refused["error"]["code"], "capture_failed");
    EXPECT_FALSE(QFileInfo::exists(home_.filePath(QStringLiteral("out"))));
}

TEST_F(AgentEndToEndTest, QuittingRemovesTheSocket) {
    startApp();
    ::kill(static_cast<pid_t>(app_.processId()), SIGTERM);
    ASSERT_TRUE(app_.waitForFinished(test::kAppWaitMs));
    EXPECT_FALSE(QFile::exists(socketPath()));
    const ToolRun after = klipta({QStringLiteral("status")});
    EXPECT_EQ(after.exitCode, 1);
    EXPECT_EQ(after.err.rfind("klipta: not_running: ", 0), 0u) << after.err;
}

}  // namespace
}  // namespace klipta
