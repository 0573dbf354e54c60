/*
 * Runs a real agent server on a socket in a temporary directory, with a fake screen and a fake
 * application behind it. The endpoint is built from a hand-made environment map, so the settings
 * of the machine running the tests play no part. Starting and stopping are judged by whether the
 * socket's path exists and by the state object the server reports to. One test sends a capture
 * request through the socket and follows it to the file written on disk.
 */
#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/FakeScreenService.h"
#include "shell/AgentServer.h"
#include "support/AgentRequests.h"
#include "support/FakeAgentApplication.h"

namespace klipta {
namespace {

class AgentServerTest : public ::testing::Test {
protected:
    // One display of 320 by 200 filled with cyan, a colour the capture test looks for again in the
    // written file.
    AgentServerTest() { screen_->addDisplay({1, QRectF(0, 0, 320, 200), 1, true}, Qt::cyan); }

    // Each call makes a new fake application, while the screen is shared by all servers of a test.
    AgentServiceInputs inputs() {
        AgentServiceInputs inputs;
        inputs.screen = screen_;
        inputs.application =
            std::make_shared<test::FakeAgentApplication>(dir_.filePath(QStringLiteral("save")));
        return inputs;
    }
    agenthosting::AgentEndpoint endpoint(const char* disable = "0") const {
        return agenthosting::AgentEndpoint::fromEnvironment(
            {{"KLIPTA_SOCKET", socketPath_}, {"KLIPTA_DISABLE_AGENT_IPC", disable}});
    }
    // F_OK asks only whether something exists at the path. An ordinary file would count too, so
    // this does not show that anyone listens.
    bool socketExists() const { return ::access(socketPath_.c_str(), F_OK) == 0; }

    QTemporaryDir dir_;
    // Must stay below dir_, whose path it needs while the members are being initialised.
    std::string socketPath_ = dir_.filePath(QStringLiteral("agent.sock")).toStdString();
    std::shared_ptr<FakeScreenService> screen_ = std::make_shared<FakeScreenService>();
};

// Only the exact disable value keeps the server off; otherwise it listens at
// its endpoint's socket until stopped, and may start again.
TEST_F(AgentServerTest, ListensAtItsEndpointUnlessTheEnvironmentKeepsItOff) {
    const struct {
        const char* disable;
        bool listens;
    } cases[] = {{"1", false}, {"0", true}, {" 1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disable);
        // Made anew in each round. The start at the end of the round is not followed by a stop, so
        // the destructor has to remove the socket before the next round begins.
        AgentServer server(inputs(), endpoint(c.disable));
        EXPECT_EQ(server.start(), c.listens);
        EXPECT_EQ(socketExists(), c.listens);
        server.stop();
        EXPECT_FALSE(socketExists());
        EXPECT_EQ(server.start(), c.listens);
    }
    EXPECT_FALSE(socketExists()) << "the server's end removes its socket";
}

// What the settings show of the server: whether it listens, and when not,
// why; each change announced.
TEST_F(AgentServerTest, ItsStateSaysWhetherItListensAndWhyNot) {
    using Status = AgentServiceState::Status;
    // Declared outside both inner blocks so that it outlives the servers and can still be read
    // after their destruction.
    AgentServiceState state;
    QSignalSpy changed(&state, &AgentServiceState::changed);
    const QString path = QString::fromStdString(socketPath_);
    {
        AgentServer server(inputs(), endpoint("1"), &state);
        EXPECT_FALSE(server.start());
        EXPECT_EQ(state.status(), Status::keptOffByEnvironment);
        EXPECT_EQ(state.socketPath(), path);
    }
    // Destroying the server replaces the reason it was kept off with the plain stopped state.
    EXPECT_EQ(state.status(), Status::stopped);

    // Something that is not a socket stands at the path: it stays, and the
    // state says what is in the way.
    ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly));
    {
        AgentServer server(inputs(), endpoint(), &state);
        EXPECT_FALSE(server.start());
        EXPECT_EQ(state.status(), Status::failed);
        EXPECT_EQ(state.failure(),
                  QStringLiteral("本地服务未能启动：该路径上已有一个不是 socket 的文件。"
                                 "请确认它是什么并移走，然后关闭再打开此开关。"));
        // The same server object is started again after its failure; only the removal of the file
        // lies between the two attempts.
        ASSERT_TRUE(QFile::remove(path));
        EXPECT_TRUE(server.start()) << "a new try once the way is clear";
        EXPECT_EQ(state.status(), Status::listening);
        EXPECT_EQ(state.socketPath(), path);
        EXPECT_TRUE(state.failure().isEmpty());
        server.stop();
        EXPECT_EQ(state.status(), Status::stopped);
    }
    // Kept off, stopped, failed, listening, stopped. The second server was stopped by hand, so its
    // destruction must not announce a sixth change.
    EXPECT_EQ(changed.count(), 5);
}

TEST_F(AgentServerTest, AnAgentCaptureIsReportedWithTheFileItWrote) {
    AgentServer server(inputs(), endpoint());
    // Both spies are attached before the request is sent, since a spy records only what is emitted
    // after its creation.
    QSignalSpy captured(&server, &AgentServerHost::captured);
    QSignalSpy ended(&server, &AgentServerHost::captureEnded);
    ASSERT_TRUE(server.start());

    AgentRequest capture;
    capture.action = AgentAction::capture;
    capture.screen = true;
    const AgentResponse response = test::sendWhileRunningEvents(socketPath_, capture);
    ASSERT_TRUE(response.ok) << response.error->message;
    ASSERT_EQ(captured.count(), 1);
    const QString path = captured.first().first().toString();
    // The signal and the reply to the client must name the same file, and the cyan pixel read from
    // it shows that it holds the fake display's picture.
    EXPECT_EQ(path.toStdString(), response.capture->path);
    EXPECT_EQ(QImage(path).pixelColor(1, 1), QColor(Qt::cyan));
    // The end, which lets the allocator give back what the capture freed.
    EXPECT_EQ(ended.count(), 1);
}

}  // namespace
}  // namespace klipta
