/*
 * Exercises the agenthosting functions that decide from environment variables whether an agent
 * server starts and on which socket, and that hand back an object owning the running server. The
 * fixture supplies a temporary folder, a socket path in it and a fake screen with one cyan
 * display. The status test sends requests over that socket and then asks the fake application
 * which thread each of its callbacks ran on, to tell main-thread work from the rest. Starts that
 * are suppressed or fail are expected to give a null pointer, not an exception.
 */
#include <atomic>
#include <future>
#include <optional>
#include <thread>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "agent/AgentHosting.h"
#include "agent/wire/AgentClient.h"
#include "platform/FakeScreenService.h"
#include "support/AgentRequests.h"
#include "support/FakeAgentApplication.h"

namespace klipta {
namespace {

using namespace std::chrono_literals;

TEST(AgentHostingTest, EnvironmentRules) {
    struct Case {
        AgentSocketConfig::Environment environment;
        bool suppressed;
    };
    // Only the exact value "1" suppresses the server: "true", " 1" with its leading space, "0" and
    // the empty string leave it enabled.
    const Case cases[] = {
        {{}, false},
        {{{"KLIPTA_DISABLE_AGENT_IPC", "1"}}, true},
        {{{"KLIPTA_DISABLE_AGENT_IPC", "0"}}, false},
        {{{"KLIPTA_DISABLE_AGENT_IPC", "true"}}, false},
        {{{"KLIPTA_DISABLE_AGENT_IPC", " 1"}}, false},
        {{{"KLIPTA_DISABLE_AGENT_IPC", ""}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(agenthosting::isSuppressedByEnvironment(c.environment), c.suppressed);
    }
    // A blank override counts as unset, so the path falls back to the per-user name in /tmp.
    EXPECT_EQ(agenthosting::socketPathFor({{"KLIPTA_SOCKET", "   "}}),
              "/tmp/klipta-agent-" + std::to_string(::getuid()) + ".sock");
}

class AgentHostingServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        socketPath_ = dir_.filePath(QStringLiteral("agent.sock")).toStdString();
        screen_ = std::make_shared<FakeScreenService>();
        screen_->addDisplay({1, QRectF(0, 0, 320, 200), 1, true}, Qt::cyan);
    }

    // Makes a new fake application on each call but shares the fixture's screen. A test that has
    // to inspect the application puts its own in place of this one.
    AgentServiceInputs inputs() {
        AgentServiceInputs inputs;
        inputs.screen = screen_;
        inputs.application =
            std::make_shared<test::FakeAgentApplication>(dir_.filePath(QStringLiteral("save")));
        return inputs;
    }

    AgentResponse send(const AgentRequest& request) {
        return test::sendWhileRunningEvents(socketPath_, request);
    }

    QTemporaryDir dir_;
    std::string socketPath_;
    std::shared_ptr<FakeScreenService> screen_;
};

TEST_F(AgentHostingServerTest, StatusReadsTheSessionOffTheMainThreadAndStops) {
    // The reading of the grants waits on the display server and the session
    // bus: it must not run on the interface's thread. The save folder and
    // the permission record belong to the main thread.
    const std::thread::id mainThread = std::this_thread::get_id();
    // One grant is true and the other false, so that swapped fields would show in the answer.
    auto application = std::make_shared<test::FakeAgentApplication>(
        dir_.filePath(QStringLiteral("save")), AgentPermissionState{true, false});
    AgentServiceInputs in = inputs();
    in.application = application;
    // The newline has to be trimmed from the path: the client connects without it, and the status
    // answer must report the path without it.
    auto running = agenthosting::startAgentServer(in, {{"KLIPTA_SOCKET", socketPath_ + "\n"}});
    ASSERT_TRUE(running);
    EXPECT_TRUE(running->server->isRunning());

    const AgentResponse status = send(AgentRequest{});
    ASSERT_TRUE(status.ok);
    EXPECT_EQ(status.status->socketPath, socketPath_);
    EXPECT_TRUE(status.status->screenRecordingGranted);
    EXPECT_FALSE(status.status->accessibilityGranted);
    EXPECT_EQ(status.status->agentSaveDirectory,
              dir_.filePath(QStringLiteral("save/agents")).toStdString());
    // A default-constructed id stands for no thread. Without this check the next one would also
    // pass if the grants had never been read.
    EXPECT_NE(application->readOn.load(), std::thread::id()) << "the grants were read";
    EXPECT_NE(application->readOn.load(), mainThread);
    EXPECT_EQ(application->folderReadOn.load(), mainThread);
    EXPECT_EQ(application->publishedOn.load(), mainThread);
    ASSERT_TRUE(application->published);
    EXPECT_FALSE(application->published->accessibilityGranted);

    AgentRequest capture;
    capture.action = AgentAction::capture;
    capture.screen = true;
    const AgentResponse captured = send(capture);
    ASSERT_TRUE(captured.ok) << captured.error->message;
    // The answer carries the path of an image file, and with a display of one colour any pixel
    // will do for the check.
    EXPECT_EQ(QImage(QString::fromStdString(captured.capture->path)).pixelColor(1, 1),
              QColor(Qt::cyan));

    // Destroying the returned object must both stop the server and remove its socket file.
    running.reset();
    EXPECT_NE(::access(socketPath_.c_str(), F_OK), 0);
}

TEST_F(AgentHostingServerTest, SuppressedOrFailedStartsKeepNothing) {
    EXPECT_EQ(agenthosting::startAgentServer(
                  inputs(), {{"KLIPTA_SOCKET", socketPath_}, {"KLIPTA_DISABLE_AGENT_IPC", "1"}}),
              nullptr);
    EXPECT_NE(::access(socketPath_.c_str(), F_OK), 0);

    // Static because a Qt message handler is a plain function pointer, so the lambda cannot
    // capture a local list.
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            messages.push_back(message);
        });
    // 5 + 120 = 125 bytes, more than the 108 that sun_path holds on Linux.
    const std::string tooLong = "/tmp/" + std::string(120, 'x');
    EXPECT_EQ(agenthosting::startAgentServer(inputs(), {{"KLIPTA_SOCKET", tooLong}}), nullptr);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(messages.contains(
        QString::fromStdString("Klipta Agent IPC server failed to start: "
                               "Agent IPC socket path exceeds Unix domain limit: " +
                               tooLong)))
        << messages.join(QLatin1Char('|')).toStdString();
}

}  // namespace
}  // namespace klipta
