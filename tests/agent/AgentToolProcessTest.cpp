#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

    ToolRun run(const QStringList& arguments, const QString& socket = {},
                const QString& lang = QStringLiteral("C.UTF-8")) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(
            QStringLiteral("KLIPTA_SOCKET"),
            QStringLiteral(" ") + (socket.isEmpty() ? socketPath_ : socket) + QStringLiteral("\n"));
        environment.remove(QStringLiteral("LC_ALL"));
        environment.remove(QStringLiteral("LC_MESSAGES"));
        environment.insert(QStringLiteral("LANG"), lang);
        return runIn(environment, arguments);
    }

    ToolRun runIn(const QProcessEnvironment& environment, const QStringList& arguments) {
        QProcess process;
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
    EXPECT_EQ(readable.out, QStringLiteral("Klipta 0.1.0 (app.klipta.Klipta), pid 77\n"
                                           "socket: /s\n"
                                           "default folder: /home/u/agents\n"
                                           "screen recording: granted\n"
                                           "accessibility: not granted\n"));
    const ToolRun chinese = run({QStringLiteral("status")}, {}, QStringLiteral("zh_CN.UTF-8"));
    EXPECT_TRUE(chinese.out.contains(QStringLiteral("屏幕录制: 已授权")));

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

TEST_F(AgentToolProcessTest, RawRelativeOutputPathsAreTheCallersFolder) {
    answer_ = AgentResponse::failure("capture_busy", "x");
    run({QStringLiteral("--raw"),
         QStringLiteral(R"({"action":"capture","screen":true,"outputPath":"shots/a.png"})")});
    const std::lock_guard lock(mutex_);
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].outputPath,
              (dir_.path() + QStringLiteral("/shots/a.png")).toStdString());
}

TEST_F(AgentToolProcessTest, ClientSideFailuresHaveTheirOwnCodes) {
    const ToolRun missing = run({QStringLiteral("status")}, dir_.filePath(QStringLiteral("none")));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.startsWith(QStringLiteral("klipta: not_running: Cannot connect")));
    const ToolRun chinese = run({QStringLiteral("status")}, dir_.filePath(QStringLiteral("none")),
                                QStringLiteral("zh_CN.UTF-8"));
    EXPECT_TRUE(chinese.err.startsWith(QStringLiteral("klipta: not_running: 无法连接到 Klipta")));
}

// Without KLIPTA_SOCKET the tool looks where the application listens: in
// the session's private runtime folder.
TEST_F(AgentToolProcessTest, TheDefaultSocketIsInThePrivateRuntimeFolder) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    AgentIPCServer there(runtime.filePath(QStringLiteral("klipta-agent.sock")).toStdString(),
                         [](AgentRequest, AgentIPCServer::Reply reply) {
                             reply(AgentResponse::failure("capture_busy", "there"));
                         });
    there.start();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("KLIPTA_SOCKET"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    const ToolRun found = runIn(environment, {QStringLiteral("status")});
    EXPECT_EQ(found.err, QStringLiteral("klipta: capture_busy: there\n"));
}

// A wrong command line: one line saying what is wrong and where the help is,
// and with --json the failure as the application would answer it.
TEST_F(AgentToolProcessTest, UsageErrorsAreShortAndAnsweredInJsonOnRequest) {
    const ToolRun usage =
        run({QStringLiteral("capture"), QStringLiteral("--rect"), QStringLiteral("1,2")});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_EQ(usage.err, QStringLiteral("klipta: --rect needs four numbers x,y,w,h, got \"1,2\".\n"
                                        "Try 'klipta capture --help' for more information.\n"));
    EXPECT_TRUE(usage.out.isEmpty());

    const ToolRun json = run({QStringLiteral("--json"), QStringLiteral("shoot")});
    EXPECT_EQ(json.exitCode, 2);
    EXPECT_EQ(json.out, QStringLiteral(R"({"error":{"code":"usage","message":"Unknown command )"
                                       R"(\"shoot\"."},"ok":false})"
                                       "\n"));
    EXPECT_EQ(json.err.count('\n'), 2);

    const ToolRun help = run({QStringLiteral("capture"), QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: klipta capture")));
    const std::lock_guard lock(mutex_);
    EXPECT_TRUE(received_.empty());
}

TEST_F(AgentToolProcessTest, ACaptureWithoutTargetIsRefusedBeforeAsking) {
    const ToolRun run1 = run({QStringLiteral("capture"), QStringLiteral("--format"),
                              QStringLiteral("jpeg"), QStringLiteral("--json")});
    EXPECT_EQ(run1.exitCode, 1);
    const QString message = QStringLiteral(
        "Name a capture target: --window <id>, --app <name>, --pid <pid>, --title <text>, "
        "--display <id>, --screen or --rect <x,y,w,h>.");
    EXPECT_EQ(run1.err, QStringLiteral("klipta: missing_target: ") + message + "\n");
    EXPECT_EQ(run1.out.toStdString(),
              encodeAgentResponse(AgentResponse::failure("missing_target", message.toStdString())) +
                  "\n");
    const std::lock_guard lock(mutex_);
    EXPECT_TRUE(received_.empty());
}

// Runs the tool as the user nobody, its output collected through pipes.
ToolRun runAsNobody(const QString& socketPath, const QStringList& arguments) {
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) {
        return {};
    }
    const QByteArray tool = QByteArrayLiteral(KLIPTA_BUILD_DIR "/libexec/klipta/klipta");
    std::vector<QByteArray> storage{tool};
    for (const QString& argument : arguments) {
        storage.push_back(argument.toUtf8());
    }
    std::vector<char*> argv;
    for (QByteArray& a : storage) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    QByteArray socket = "KLIPTA_SOCKET=" + QFile::encodeName(socketPath);
    QByteArray lang = "LANG=C.UTF-8";
    char* envp[] = {socket.data(), lang.data(), nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(99);
        }
        ::execve(argv[0], argv.data(), envp);
        ::_exit(98);
    }
    ::close(out[1]);
    ::close(err[1]);
    const auto readAll = [](int fd) {
        QByteArray all;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            all.append(buffer, n);
        }
        ::close(fd);
        return QString::fromUtf8(all);
    };
    ToolRun run;
    run.out = readAll(out[0]);
    run.err = readAll(err[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The socket of another user is not a missing application: the tool says
// "unauthorized", in the server's words when the server could answer.
TEST_F(AgentToolProcessTest, ASocketOfAnotherUserIsUnauthorized) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the tool as another user";
    }
    // A private folder (as the session's runtime folder is) keeps the other
    // user from even looking at the socket: still not a missing app.
    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0700), 0);
    const ToolRun closed = runAsNobody(socketPath_, {QStringLiteral("status")});
    EXPECT_EQ(closed.exitCode, 1);
    EXPECT_TRUE(closed.err.startsWith(QStringLiteral("klipta: unauthorized: Not permitted to open "
                                                     "the socket ") +
                                      socketPath_ + QStringLiteral(": Permission denied")))
        << closed.err.toStdString();
    EXPECT_FALSE(closed.err.contains(QStringLiteral("Start Klipta")));

    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);

    // The socket's mode keeps the other user out.
    const ToolRun refused = runAsNobody(socketPath_, {QStringLiteral("status")});
    EXPECT_EQ(refused.exitCode, 1) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.startsWith(QStringLiteral("klipta: unauthorized: Peer UID mismatch.")))
        << refused.err.toStdString();

    // The socket lets everyone in; the server refuses the other user.
    ASSERT_EQ(::chmod(QFile::encodeName(socketPath_).constData(), 0666), 0);
    const ToolRun answered =
        runAsNobody(socketPath_, {QStringLiteral("status"), QStringLiteral("--json")});
    EXPECT_EQ(answered.exitCode, 1);
    EXPECT_EQ(answered.err, QStringLiteral("klipta: unauthorized: Peer UID mismatch.\n"));
    EXPECT_EQ(answered.out,
              QStringLiteral(R"({"error":{"code":"unauthorized","message":"Peer UID mismatch."},)"
                             R"("ok":false})"
                             "\n"));
    const std::lock_guard lock(mutex_);
    EXPECT_TRUE(received_.empty());
}

}  // namespace
}  // namespace klipta
