#include <mutex>

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "agent/AgentIPCServer.h"

namespace klipta {
namespace {

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// The real tool binary against a real server with a scripted handler.
class AgentToolProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        socketPath_ = dir_.filePath(QStringLiteral("s.sock"));
        server_ = std::make_unique<AgentIPCServer>(
            socketPath_.toStdString(), [this](AgentRequest request, AgentIPCServer::Reply reply) {
                const std::lock_guard lock(mutex_);
                received_.push_back(request);
                reply(answer_);
            });
        server_->start();
    }

    ToolRun run(const QStringList& arguments, const QString& socket = {}) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(
            QStringLiteral("KLIPTA_SOCKET"),
            QStringLiteral(" ") + (socket.isEmpty() ? socketPath_ : socket) + QStringLiteral("\n"));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(dir_.path());
        process.start(QStringLiteral(KLIPTA_BUILD_DIR "/libexec/klipta/klipta"), arguments);
        EXPECT_TRUE(process.waitForFinished(20000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    QTemporaryDir dir_;
    QString socketPath_;
    std::unique_ptr<AgentIPCServer> server_;
    std::mutex mutex_;
    std::vector<AgentRequest> received_;
    AgentResponse answer_;
};

TEST_F(AgentToolProcessTest, SuccessPrintsReadableOrJsonAndExitsZero) {
    answer_.ok = true;
    answer_.status = AgentStatusPayload{
        "Klipta", "0.1.0", "app.klipta.Klipta", 77, "/s", "/home/u/agents", true, false};
    const ToolRun readable = run({QStringLiteral("status")});
    EXPECT_EQ(readable.exitCode, 0) << readable.err.toStdString();
    EXPECT_TRUE(readable.out.startsWith(QStringLiteral("Klipta 0.1.0 (app.klipta.Klipta)")));
    EXPECT_TRUE(readable.out.contains(QStringLiteral("屏幕录制: 已授权")));

    const ToolRun json = run({QStringLiteral("status"), QStringLiteral("--json")});
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_EQ(json.out.toStdString(), encodeAgentResponse(answer_) + "\n");
}

TEST_F(AgentToolProcessTest, FailureNamesCodeAndMessageAndExitsNonZero) {
    answer_ = AgentResponse::failure("capture_busy", "用户当前正在进行交互式截图，请稍后重试。");
    const ToolRun run1 =
        run({QStringLiteral("capture"), QStringLiteral("--screen"), QStringLiteral("--output"),
             QStringLiteral("out/a.png"), QStringLiteral("--json")});
    EXPECT_EQ(run1.exitCode, 1);
    EXPECT_EQ(run1.err,
              QStringLiteral("klipta: capture_busy: 用户当前正在进行交互式截图，请稍后重试。\n"));
    EXPECT_EQ(run1.out.toStdString(), encodeAgentResponse(answer_) + "\n");
    const std::lock_guard lock(mutex_);
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].outputPath, (dir_.path() + QStringLiteral("/out/a.png")).toStdString());
}

TEST_F(AgentToolProcessTest, RawRequestsReachTheServerAsGiven) {
    const ToolRun bad = run({QStringLiteral("--raw"), QStringLiteral("{\"action\":\"Status\"}")});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(bad.out.contains(QStringLiteral("\"code\":\"invalid_request\"")));
    EXPECT_TRUE(bad.err.startsWith(QStringLiteral("klipta: invalid_request: ")));
}

TEST_F(AgentToolProcessTest, ClientSideFailuresHaveTheirOwnCodes) {
    const ToolRun missing = run({QStringLiteral("status")}, dir_.filePath(QStringLiteral("none")));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.startsWith(QStringLiteral("klipta: not_running: ")));

    const ToolRun usage =
        run({QStringLiteral("capture"), QStringLiteral("--rect"), QStringLiteral("1,2")});
    EXPECT_EQ(usage.exitCode, 2);
}

}  // namespace
}  // namespace klipta
