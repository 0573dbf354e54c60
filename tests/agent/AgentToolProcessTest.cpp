#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "agent/AgentIPCServer.h"
#include "support/TempDir.h"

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

    // The server's threads read the answer under the lock; the tool process
    // that asks for it orders nothing the sanitizer can see.
    void answerWith(AgentResponse answer) {
        const std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }

    QTemporaryDir dir_;
    QString socketPath_;
    std::unique_ptr<AgentIPCServer> server_;
    std::mutex mutex_;
    std::vector<AgentRequest> received_;
    AgentResponse answer_;
};

TEST_F(AgentToolProcessTest, SuccessPrintsReadableOrJsonAndExitsZero) {
    AgentResponse answer;
    answer.ok = true;
    answer.status = AgentStatusPayload{
        "Klipta", "0.1.0", "app.klipta.Klipta", 77, "/s", "/home/u/agents", true, false};
    answerWith(answer);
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
    answerWith(AgentResponse::failure("capture_busy", "用户当前正在进行交互式截图，请稍后重试。"));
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
    answerWith(AgentResponse::failure("capture_busy", "x"));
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

// A socket server that answers one connection with whatever bytes it is
// given, as something that is not Klipta might.
class RawServer {
public:
    RawServer(const QString& path, QByteArray answer) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(path);
        std::memcpy(address.sun_path, bytes.constData(), bytes.size());
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     ::listen(fd_, 1) == 0;
        thread_ = std::thread([this, answer = std::move(answer)] {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(client, buffer, sizeof buffer)) > 0 &&
                   std::memchr(buffer, '\n', static_cast<std::size_t>(n)) == nullptr) {
            }
            ::send(client, answer.constData(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
        });
    }
    ~RawServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    bool listening() const { return listening_; }

private:
    int fd_ = -1;
    bool listening_ = false;
    std::thread thread_;
};

// Runs the tool with arguments and environment given as bytes (which need
// not be UTF-8), in `workingDirectory`, as the user `uid` when given; its
// output collected through pipes.
ToolRun runBytes(const std::vector<QByteArray>& arguments, std::vector<QByteArray> environment,
                 const QByteArray& workingDirectory, std::optional<uid_t> uid = std::nullopt) {
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) {
        return {};
    }
    std::vector<QByteArray> storage{QByteArrayLiteral(KLIPTA_BUILD_DIR "/libexec/klipta/klipta")};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (QByteArray& a : storage) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    environment.push_back("LANG=C.UTF-8");
    std::vector<char*> envp;
    for (QByteArray& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (::chdir(workingDirectory.constData()) != 0) {
            ::_exit(97);
        }
        if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) {
            ::_exit(99);
        }
        ::execve(argv[0], argv.data(), envp.data());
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

// Runs the tool as the user nobody, with KLIPTA_SOCKET set to `socketPath`
// unless that is empty.
ToolRun runAsNobody(const QString& socketPath, const QStringList& arguments) {
    std::vector<QByteArray> bytes;
    for (const QString& argument : arguments) {
        bytes.push_back(argument.toUtf8());
    }
    std::vector<QByteArray> environment;
    if (!socketPath.isEmpty()) {
        environment.push_back("KLIPTA_SOCKET=" + QFile::encodeName(socketPath));
    }
    return runBytes(bytes, environment, "/", uid_t{65534});
}

// The socket of another user is not a missing application: the tool says
// "unauthorized", in the server's words when the server could answer.
TEST_F(AgentToolProcessTest, ASocketOfAnotherUserIsUnauthorized) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the tool as another user";
    }
    // Left to its own rule, the other user's tool looks for a socket of its
    // own user, finds none, and says so.
    const ToolRun own = runAsNobody({}, {QStringLiteral("status")});
    EXPECT_EQ(own.exitCode, 1);
    EXPECT_TRUE(own.err.startsWith(QStringLiteral(
        "klipta: not_running: Cannot connect to Klipta at /tmp/klipta-agent-65534.sock: ")))
        << own.err.toStdString();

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

// The wire carries text: a file name whose bytes are not UTF-8 would arrive
// with U+FFFD in their place and be written under that other name. The tool
// refuses it as a capture that cannot be written, before asking the app.
TEST_F(AgentToolProcessTest, AnOutputPathThatIsNotUtf8IsRefusedBeforeAsking) {
    const QByteArray socket = "KLIPTA_SOCKET=" + QFile::encodeName(socketPath_);
    const QByteArray folder = QFile::encodeName(dir_.path());
    const ToolRun refused =
        runBytes({"capture", "--screen", "-o", "bad\xff\xfename.png", "--json"}, {socket}, folder);
    EXPECT_EQ(refused.exitCode, 1);
    const QString message =
        QStringLiteral("The output path is not UTF-8 text: ") + dir_.path() +
        QStringLiteral(
            "/bad\\xFF\\xFEname.png. A request carries text only, so Klipta "
            "cannot write this name; nothing was written. Use a name in UTF-8.");
    EXPECT_EQ(refused.err, QStringLiteral("klipta: capture_failed: ") + message + "\n");
    EXPECT_EQ(refused.out.toStdString(),
              encodeAgentResponse(AgentResponse::failure("capture_failed", message.toStdString())) +
                  "\n");

    // Nor does other text that is not UTF-8 travel changed.
    const ToolRun title = runBytes({"windows", "--title", "\xff"}, {socket}, folder);
    EXPECT_EQ(title.exitCode, 1);
    EXPECT_TRUE(title.err.startsWith(QStringLiteral("klipta: invalid_request: ")))
        << title.err.toStdString();

    const std::lock_guard lock(mutex_);
    EXPECT_TRUE(received_.empty());
    EXPECT_EQ(QDir(dir_.path())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("s.sock")});
}

// With --json, standard output holds one line of JSON whatever answered:
// bytes that are not Klipta's answer become the tool's own failure.
TEST_F(AgentToolProcessTest, JsonOutputIsJsonWhateverAnswers) {
    const QString path = dir_.filePath(QStringLiteral("raw.sock"));
    const RawServer server(path, QByteArray("\xff\xfeHTTP/1.1 400 Bad Request\n"));
    ASSERT_TRUE(server.listening());
    const ToolRun run = this->run({QStringLiteral("status"), QStringLiteral("--json")}, path);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("klipta: invalid_response: ")))
        << run.err.toStdString();
    ASSERT_EQ(run.out.count(QLatin1Char('\n')), 1) << run.out.toStdString();
    const AgentResponse answer = decodeAgentResponse(run.out.trimmed().toStdString());
    EXPECT_FALSE(answer.ok);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->code, "invalid_response");
}

// The first line of a capture's summary is its path, whatever the path
// holds: one that would break the line (or could be taken for a quoted one)
// is written as a JSON string.
TEST_F(AgentToolProcessTest, TheFirstLineOfACaptureSummaryIsThePath) {
    const struct {
        std::string path;
        bool quoted;
    } cases[] = {
        {"/home/u/shots/a b 截图.png", false},     {"/home/u/two\nlines.png", true},
        {"/home/u/tab\there.png", true},           {"/home/u/cr\r.png", true},
        {"/home/u/line\u2028separator.png", true}, {"\"/home/u/starts with a quote.png", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        AgentCapturePayload capture;
        capture.path = c.path;
        capture.format = "png";
        capture.targetKind = "display";
        AgentResponse answer;
        answer.ok = true;
        answer.capture = capture;
        answerWith(answer);
        const ToolRun run = this->run({QStringLiteral("capture"), QStringLiteral("--screen")});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const std::string out = run.out.toStdString();
        const std::string first = out.substr(0, out.find('\n'));
        if (c.quoted) {
            const nlohmann::json decoded = nlohmann::json::parse(first, nullptr, false);
            ASSERT_TRUE(decoded.is_string()) << first;
            EXPECT_EQ(decoded.get<std::string>(), c.path);
        } else {
            EXPECT_EQ(first, c.path);
        }
    }
}

// When nothing listens at the socket path, the message names the path and
// what stands there: a file in the way is no reason to start Klipta again.
TEST_F(AgentToolProcessTest, NotRunningSaysWhatStandsAtThePath) {
    const QString file = dir_.filePath(QStringLiteral("file.sock"));
    test::writeFile(file, "not a socket");
    const QString folder = dir_.filePath(QStringLiteral("folder.sock"));
    QDir().mkpath(folder);
    const QString leftover = dir_.filePath(QStringLiteral("left.sock"));
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, QFile::encodeName(leftover).constData());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);  // bound, never listening: what a killed app leaves
    }
    const QString missing = dir_.filePath(QStringLiteral("missing.sock"));
    const struct {
        QString path;
        QString says;
    } cases[] = {
        {file, file + QStringLiteral(" is a regular file, not a socket. Klipta cannot listen")},
        {folder, folder + QStringLiteral(" is a folder, not a socket.")},
        {leftover, QStringLiteral("Cannot connect to Klipta at ") + leftover +
                       QStringLiteral(": Connection refused (111). Start Klipta")},
        {missing, QStringLiteral("Cannot connect to Klipta at ") + missing +
                      QStringLiteral(": No such file or directory (2). Start Klipta")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const ToolRun run = this->run({QStringLiteral("status")}, c.path);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("klipta: not_running: ")));
        EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
    }
    EXPECT_EQ(test::readFile(file), "not a socket") << "the tool only looks";
}

// A tool whose environment leads it elsewhere than the app (another
// XDG_RUNTIME_DIR) names the path it tried and where this user's Klipta
// listens.
TEST_F(AgentToolProcessTest, NotRunningNamesTheSocketAKliptaOfThisUserListensOn) {
    QTemporaryDir appRuntime;
    QTemporaryDir toolRuntime;
    for (const QTemporaryDir* folder : {&appRuntime, &toolRuntime}) {
        ASSERT_EQ(::chmod(QFile::encodeName(folder->path()).constData(), 0700), 0);
    }
    const QString listening = appRuntime.filePath(QStringLiteral("klipta-agent.sock"));
    AgentIPCServer app(listening.toStdString(), [](AgentRequest, AgentIPCServer::Reply reply) {
        reply(AgentResponse::failure("capture_busy", "there"));
    });
    app.start();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("KLIPTA_SOCKET"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), toolRuntime.path());
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.remove(QStringLiteral("LC_ALL"));
    environment.remove(QStringLiteral("LC_MESSAGES"));
    const ToolRun run = runIn(environment, {QStringLiteral("status")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(
        run.err.startsWith(QStringLiteral("klipta: not_running: Cannot connect to Klipta at ") +
                           toolRuntime.filePath(QStringLiteral("klipta-agent.sock"))))
        << run.err.toStdString();
    // (Sockets of other Klipta runs on this machine may be named too.)
    EXPECT_TRUE(run.err.contains(listening)) << run.err.toStdString();

    // Following the advice reaches it.
    environment.insert(QStringLiteral("KLIPTA_SOCKET"), listening);
    EXPECT_EQ(runIn(environment, {QStringLiteral("status")}).err,
              QStringLiteral("klipta: capture_busy: there\n"));
}

}  // namespace
}  // namespace klipta
