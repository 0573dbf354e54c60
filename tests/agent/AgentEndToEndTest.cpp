#include <csignal>

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "agent/wire/AgentProtocol.h"

namespace klipta {
namespace {

const QColor kWindowColour(40, 160, 90);

// The application from the build's bundle tree with its own home, driven
// through the installed-style `klipta` tool, with a window of this process
// as the thing to find and capture.
class AgentEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("HOME"), home_.path());
        environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.path() + "/.config");
        environment_.insert(QStringLiteral("XDG_DATA_HOME"), home_.path() + "/.local/share");
        environment_.insert(QStringLiteral("KLIPTA_SOCKET"), socketPath());
        environment_.remove(QStringLiteral("QT_QPA_PLATFORM"));

        app_.setProcessEnvironment(environment_);
        app_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app_.start(QStringLiteral(KLIPTA_BUILD_DIR "/bin/klipta-app"), {});
        ASSERT_TRUE(app_.waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(socketPath()); }, 15000))
            << "the agent server did not come up";

        target_.setWindowTitle(QStringLiteral("Klipta 端到端目标"));
        target_.setAutoFillBackground(true);
        QPalette palette = target_.palette();
        palette.setColor(QPalette::Window, kWindowColour);
        target_.setPalette(palette);
        target_.setGeometry(200, 150, 320, 240);
        target_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&target_));
        QTest::qWait(300);
    }

    void TearDown() override {
        if (app_.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(app_.processId()), SIGTERM);
            if (!app_.waitForFinished(10000)) {
                app_.kill();
                app_.waitForFinished(5000);
            }
        }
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
        tool.start(QStringLiteral(KLIPTA_BUILD_DIR "/libexec/klipta/klipta"), arguments);
        EXPECT_TRUE(tool.waitForFinished(30000));
        return {tool.exitCode(), tool.readAllStandardOutput().toStdString(),
                tool.readAllStandardError().toStdString()};
    }

    AgentResponse json(const QStringList& arguments) {
        const ToolRun run = klipta(arguments + QStringList{QStringLiteral("--json")});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return decodeAgentResponse(run.out.substr(0, run.out.find('\n')));
    }

    QTemporaryDir home_;
    QProcessEnvironment environment_;
    QProcess app_;
    QWidget target_;
};

TEST_F(AgentEndToEndTest, AnAgentListsAndCapturesARealWindow) {
    const ToolRun status = klipta({QStringLiteral("status")});
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_NE(status.out.find("屏幕录制: 已授权"), std::string::npos) << status.out;

    const AgentResponse windows =
        json({QStringLiteral("windows"), QStringLiteral("--title"), QStringLiteral("端到端")});
    ASSERT_TRUE(windows.ok && windows.windows);
    ASSERT_EQ(windows.windows->size(), 1u);
    const AgentWindowInfo window = windows.windows->front();
    EXPECT_EQ(window.pid, static_cast<std::int32_t>(QCoreApplication::applicationPid()));
    // The frame includes what the window manager draws around the client.
    ASSERT_GE(window.frame.width, 320);
    ASSERT_GE(window.frame.height, 240);
    // The middle of the client area, which sits at the bottom of the frame.
    const int middleX = static_cast<int>(window.frame.width / 2);
    const int middleY = static_cast<int>(window.frame.height - 120);

    // The window alone, by its number, into a relative path.
    const AgentResponse byWindow = json(
        {QStringLiteral("capture"), QStringLiteral("--window"), QString::number(window.windowID),
         QStringLiteral("--output"), QStringLiteral("shots/window.png")});
    ASSERT_TRUE(byWindow.ok && byWindow.capture);
    EXPECT_EQ(byWindow.capture->path, (home_.path() + "/shots/window.png").toStdString());
    EXPECT_EQ(byWindow.capture->targetKind, "window");
    const QImage windowImage(QString::fromStdString(byWindow.capture->path));
    ASSERT_EQ(windowImage.size(),
              QSize(static_cast<int>(window.frame.width), static_cast<int>(window.frame.height)));
    EXPECT_EQ(windowImage.pixelColor(middleX, middleY).rgb(), kWindowColour.rgb());

    // The whole screen, in the default folder: the window is where the list
    // said it is.
    const AgentResponse screen = json({QStringLiteral("capture"), QStringLiteral("--screen")});
    ASSERT_TRUE(screen.ok && screen.capture);
    EXPECT_NE(screen.capture->path.find("/agents/Klipta-"), std::string::npos);
    const QImage screenImage(QString::fromStdString(screen.capture->path));
    ASSERT_FALSE(screenImage.isNull());
    EXPECT_EQ(screenImage
                  .pixelColor(static_cast<int>(window.frame.x) + middleX,
                              static_cast<int>(window.frame.y) + middleY)
                  .rgb(),
              kWindowColour.rgb());

    // A rectangle inside the window, as JPEG.
    const QString rect = QStringLiteral("%1,%2,40,30")
                             .arg(window.frame.x + middleX - 20)
                             .arg(window.frame.y + middleY - 15);
    const AgentResponse byRect = json({QStringLiteral("capture"), QStringLiteral("--rect"), rect,
                                       QStringLiteral("--format"), QStringLiteral("jpeg")});
    ASSERT_TRUE(byRect.ok && byRect.capture);
    EXPECT_EQ(byRect.capture->format, "jpg");
    const QImage rectImage(QString::fromStdString(byRect.capture->path));
    ASSERT_EQ(rectImage.size(), QSize(40, 30));
    const QColor sampled = rectImage.pixelColor(20, 15);
    EXPECT_NEAR(sampled.red(), kWindowColour.red(), 6);
    EXPECT_NEAR(sampled.green(), kWindowColour.green(), 6);
    EXPECT_NEAR(sampled.blue(), kWindowColour.blue(), 6);

    // A refusal comes back as a code on standard error and a failing exit.
    const ToolRun missing =
        klipta({QStringLiteral("capture"), QStringLiteral("--window"), QStringLiteral("1")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err.rfind("klipta: window_not_found: ", 0), 0u) << missing.err;
}

TEST_F(AgentEndToEndTest, QuittingRemovesTheSocket) {
    ::kill(static_cast<pid_t>(app_.processId()), SIGTERM);
    ASSERT_TRUE(app_.waitForFinished(10000));
    EXPECT_FALSE(QFile::exists(socketPath()));
    const ToolRun after = klipta({QStringLiteral("status")});
    EXPECT_EQ(after.exitCode, 1);
    EXPECT_EQ(after.err.rfind("klipta: not_running: ", 0), 0u) << after.err;
}

}  // namespace
}  // namespace klipta
