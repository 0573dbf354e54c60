/*
 * Tests the agent's socket from end to end: how its path is chosen, how its file is created and
 * removed, how requests are framed, and how the server treats slow, silent, foreign and numerous
 * clients. Most server tests talk to it through raw sockets in a temporary folder, which lets them
 * decide exactly which bytes go out and when; a few go through AgentClient. Handlers run on
 * threads other than the test's, so the requests they record are kept under a lock. Time limits
 * are shortened where a test waits for them to expire, and lengthened where it must show that
 * nobody had to wait for them.
 */
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "agent/AgentIPCServer.h"
#include "agent/wire/AgentClient.h"
#include "agent/wire/AgentSocketConfig.h"
#include "platform/Concurrency.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

using namespace std::chrono_literals;

// The fixed answer that most handlers here give, so that a test can compare the bytes it received
// with the encoding of this same response.
AgentResponse statusResponse() {
    AgentResponse response;
    response.ok = true;
    response.status = AgentStatusPayload{
        "Klipta", "0.1.0", "app.klipta.Klipta", 1, "s", std::nullopt, true, true};
    return response;
}

// Returns a connected descriptor that the caller has to close, or -1. The path must be shorter
// than sun_path: memcpy copies no terminator, and the zeroed address supplies it.
int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Blocks until the other side closes or the read fails, and returns what had arrived by then. A
// test that calls this therefore also waits for the server to close the connection.
std::string readAll(int fd) {
    std::string data;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0) {
            return data;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

// Sends `bytes`, optionally shuts down the sending side, and reads until the
// server closes.
std::string exchange(const std::string& path, const std::string& bytes, bool shutdownWrite) {
    const int fd = connectTo(path);
    if (fd < 0) {
        // Not an empty string, because tests expect "" when the server closes a connection without
        // an answer, and a failed connect must not pass for that.
        return "<connect failed>";
    }
    std::size_t sent = 0;
    // The server may refuse and close before it has read everything, as with an oversized request.
    // A failed send therefore only ends the loop, and the answer is still read below. MSG_NOSIGNAL
    // keeps a closed peer from ending the test process with SIGPIPE.
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    if (shutdownWrite) {
        ::shutdown(fd, SHUT_WR);
    }
    std::string answer = readAll(fd);
    ::close(fd);
    return answer;
}

std::string errorCodeOf(const std::string& line) {
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    const AgentResponse response = decodeAgentResponse(line.substr(0, line.size() - 1));
    EXPECT_FALSE(response.ok);
    return response.error ? response.error->code : std::string("<none>");
}

// A request of exactly `size` bytes that decodes as a status request.
std::string paddedStatusRequest(std::size_t size) {
    std::string request = R"({"action":"status","pad":")";
    // Leaves room for the two closing bytes. The opening takes 26, so a size of 65536 gets 65508
    // times x. The size must be at least 28, or the unsigned subtraction wraps round. The request
    // counts as valid because the decoder accepts the extra "pad" key.
    request.append(size - request.size() - 2, 'x');
    request.append("\"}");
    return request;
}

// Includes "." and "..", and for /proc/self/fd also the descriptor that opendir itself holds.
// These extras are the same in each call, so compare two counts rather than reading one as a
// number of files. A folder that cannot be opened gives 0.
std::size_t countEntries(const char* directory) {
    std::size_t count = 0;
    if (DIR* dir = ::opendir(directory)) {
        while (::readdir(dir) != nullptr) {
            ++count;
        }
        ::closedir(dir);
    }
    return count;
}

// What this process's descriptors refer to, for a failure message.
std::string openFiles() {
    std::string names;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            // Zeroed, and filled to one byte less than its size, because readlink writes no
            // terminator.
            char target[256] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            if (entry->d_name[0] != '.' &&
                ::readlink(link.c_str(), target, sizeof target - 1) > 0) {
                names += std::string(entry->d_name) + "=" + target + " ";
            }
        }
        ::closedir(dir);
    }
    return names;
}

// The threads of this process whose names start with `prefix`.
std::size_t threadsNamed(const std::string& prefix) {
    // Linux cuts thread names to 15 characters, so a longer prefix would never match;
    // "klipta-agent" has 12.
    std::size_t found = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            // A thread may end after readdir has listed it. Its comm file then cannot be read,
            // getline fails and the thread is not counted.
            if (entry->d_name[0] != '.' && std::getline(comm, name) && name.rfind(prefix, 0) == 0) {
                ++found;
            }
        }
        ::closedir(dir);
    }
    return found;
}

class AgentIPCServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("agent.sock")).toStdString();
    }

    // Records the request before replying, so a client that has its answer can rely on
    // requestCount() including its request. The handler refers to this fixture and must not be
    // called after it is gone.
    AgentIPCServer::Handler countingHandler() {
        return [this](AgentRequest request, AgentIPCServer::Reply reply) {
            {
                const std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            reply(statusResponse());
        };
    }

    std::size_t requestCount() {
        const std::lock_guard lock(mutex_);
        return requests_.size();
    }

    QTemporaryDir dir_;
    std::string path_;
    // Handlers use the mutex and the list from the server's threads. The servers are locals of the
    // test bodies, so they are destroyed before these members.
    std::mutex mutex_;
    std::vector<AgentRequest> requests_;
};

TEST(AgentSocketConfigTest, PathRule) {
    struct Case {
        AgentSocketConfig::Environment environment;
        std::uint32_t uid;
        std::string expected;
    };
    // An override wins once the whitespace at both ends is trimmed, and a relative path is kept as
    // it is. An override that is blank after trimming counts as unset, and then the user id goes
    // into the name: 501 gives /tmp/klipta-agent-501.sock. The variable's name has to match in
    // full, so KLIPTA_SOCKET_X has no effect.
    const Case cases[] = {
        {{}, 501, "/tmp/klipta-agent-501.sock"},
        {{{"KLIPTA_SOCKET", ""}}, 0, "/tmp/klipta-agent-0.sock"},
        {{{"KLIPTA_SOCKET", "   \t\n"}}, 1000, "/tmp/klipta-agent-1000.sock"},
        {{{"KLIPTA_SOCKET", "  /run/user/1000/k.sock \n"}}, 1000, "/run/user/1000/k.sock"},
        {{{"KLIPTA_SOCKET", "rel/k.sock"}}, 1000, "rel/k.sock"},
        {{{"KLIPTA_SOCKET_X", "/x"}}, 7, "/tmp/klipta-agent-7.sock"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AgentSocketConfig::defaultSocketPath(c.environment, c.uid), c.expected);
    }
}

// A name in /tmp can be taken first by anyone; the session's private runtime
// folder cannot, so the socket lives there whenever the folder is truly
// private, and KLIPTA_SOCKET still overrides it.
TEST(AgentSocketConfigTest, ThePrivateRuntimeFolderComesBeforeTmp) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::uint32_t uid = ::getuid();
    const std::string tmp = "/tmp/klipta-agent-" + std::to_string(uid) + ".sock";
    const auto folder = [&](const char* name, mode_t mode) {
        const std::string path = dir.filePath(QString::fromUtf8(name)).toStdString();
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
        // The mode given to mkdir is reduced by the umask, so chmod sets the exact bits that each
        // case depends on.
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    };
    const std::string runtime = folder("run", 0700);
    const std::string shared = folder("shared", 0755);
    const std::string sticky = folder("sticky", 01777);
    // Only root can give a folder away.
    const std::string foreign = folder("foreign", 0700);
    // The group argument of -1 leaves the group unchanged. Without the right to change owners
    // chown fails, and the case for a foreign folder is left out below.
    const bool given = ::chown(foreign.c_str(), uid + 1, static_cast<gid_t>(-1)) == 0;
    const std::string file = dir.filePath(QStringLiteral("file")).toStdString();
    ASSERT_EQ(::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    // The folder is private, so only its length rules it out: 90 bytes for the name and 18 for
    // "/klipta-agent.sock" make 108 before the parent path is even counted.
    const std::string deep = runtime + "/" + std::string(90, 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);

    struct Case {
        AgentSocketConfig::Environment environment;
        std::string expected;
    };
    // Trailing slashes are dropped before the file name is added, and a blank KLIPTA_SOCKET leaves
    // the choice to the runtime folder.
    std::vector<Case> cases = {
        {{{"XDG_RUNTIME_DIR", runtime}}, runtime + "/klipta-agent.sock"},
        {{{"XDG_RUNTIME_DIR", runtime + "//"}}, runtime + "/klipta-agent.sock"},
        {{{"XDG_RUNTIME_DIR", runtime}, {"KLIPTA_SOCKET", " /x/k.sock "}}, "/x/k.sock"},
        {{{"XDG_RUNTIME_DIR", runtime}, {"KLIPTA_SOCKET", "  "}}, runtime + "/klipta-agent.sock"},
        // Not private, not ours, not a folder, not absolute, too long: /tmp.
        {{{"XDG_RUNTIME_DIR", shared}}, tmp},
        {{{"XDG_RUNTIME_DIR", sticky}}, tmp},
        {{{"XDG_RUNTIME_DIR", file}}, tmp},
        {{{"XDG_RUNTIME_DIR", ""}}, tmp},
        {{{"XDG_RUNTIME_DIR", "run"}}, tmp},
        {{{"XDG_RUNTIME_DIR", dir.filePath(QStringLiteral("missing")).toStdString()}}, tmp},
        {{{"XDG_RUNTIME_DIR", deep}}, tmp},
    };
    if (given) {
        cases.push_back({{{"XDG_RUNTIME_DIR", foreign}}, tmp});
    }
    for (const auto& c : cases) {
        // at() throws for a missing key, so each case has to set XDG_RUNTIME_DIR, even one where
        // KLIPTA_SOCKET wins.
        SCOPED_TRACE(c.environment.at("XDG_RUNTIME_DIR"));
        EXPECT_EQ(AgentSocketConfig::defaultSocketPath(c.environment, uid), c.expected);
    }
}

TEST_F(AgentIPCServerTest, PathLengthLimitCountsBytes) {
    const std::string base = dir_.path().toStdString() + "/";
    // Keeps the subtractions below from wrapping and leaves room for the padding.
    ASSERT_LT(base.size(), 60u);
    // 103 bytes is the longest path accepted and 104 the shortest refused. A base of 20 bytes, for
    // example, is filled up with 83 or 84 letters.
    const std::string exact = base + std::string(103 - base.size(), 'a');
    const std::string tooLong = base + std::string(104 - base.size(), 'b');
    std::string twoByte;
    // "é" takes two bytes in UTF-8, so 52 of them make 104 bytes. A limit that counted characters
    // would see only 52 and let the path through.
    while (twoByte.size() < 104) {
        twoByte += "é";
    }
    ASSERT_EQ(twoByte.size(), 104u);

    {
        AgentIPCServer server(exact, countingHandler());
        EXPECT_NO_THROW(server.start());
        EXPECT_TRUE(server.isRunning());
    }
    for (const std::string& path : {tooLong, twoByte}) {
        // A file stands at the refused path, so that the end of the test can show that a failed
        // start neither replaced nor removed it.
        test::writeFile(QString::fromStdString(tooLong), "keep");
        AgentIPCServer server(path, countingHandler());
        try {
            server.start();
            ADD_FAILURE() << "started at " << path;
        } catch (const AgentIPCError& error) {
            EXPECT_EQ(error.kind(), AgentIPCError::Kind::socketPathTooLong);
            EXPECT_EQ(error.description(),
                      "Agent IPC socket path exceeds Unix domain limit: " + path);
        }
        EXPECT_FALSE(server.isRunning());
    }
    QFile kept(QString::fromStdString(tooLong));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "keep");
}

TEST_F(AgentIPCServerTest, StartCreatesFoldersAndAPrivateSocket) {
    // Neither "a" nor "b" exists yet, so start() has to create both before it can bind.
    const std::string nested = dir_.path().toStdString() + "/a/b/c.sock";
    AgentIPCServer server(nested, countingHandler());
    server.start();
    struct stat info {};
    ASSERT_EQ(::stat(nested.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // Connecting to a Unix socket on Linux takes write permission on its file, so mode 0600 keeps
    // other ordinary users out.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    server.start();  // a second start changes nothing
    EXPECT_TRUE(server.isRunning());
    // An object without an action is valid JSON but no request. Getting the error line shows that
    // the second start left the socket working.
    EXPECT_EQ(errorCodeOf(exchange(nested, "{}\n", false)), "invalid_request");

    server.stop();
    EXPECT_FALSE(server.isRunning());
    EXPECT_NE(::access(nested.c_str(), F_OK), 0);
    server.stop();  // nothing happens

    server.start();  // a stopped server can start again
    EXPECT_EQ(exchange(nested, "{\"action\":\"status\"}\n", false).back(), '\n');
}

TEST_F(AgentIPCServerTest, StaleFilesAreReplacedOnlyWhenTheyAreOurDeadSockets) {
    // A socket file left by a crashed instance: bound, never listening.
    {
        // Closing a bound Unix socket does not remove its file. What stays behind is a socket that
        // refuses connections, the one kind of existing file that start() may replace.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path_.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    {
        // Both servers live in this block, so that the path is free again for the regular file
        // written below.
        AgentIPCServer server(path_, countingHandler());
        EXPECT_NO_THROW(server.start());
        EXPECT_EQ(exchange(path_, "{\"action\":\"status\"}\n", false).back(), '\n');

        // A live instance at the path is not taken over.
        AgentIPCServer second(path_, countingHandler());
        try {
            second.start();
            ADD_FAILURE() << "second server started";
        } catch (const AgentIPCError& error) {
            EXPECT_EQ(error.kind(), AgentIPCError::Kind::socketPathInUse);
            EXPECT_NE(error.description().find("another server is listening"), std::string::npos);
        }
        // The failed start must not have removed or rebound the socket: the first server still has
        // to receive the next request.
        const std::size_t before = requestCount();
        EXPECT_EQ(exchange(path_, "{\"action\":\"status\"}\n", false).back(), '\n');
        EXPECT_EQ(requestCount(), before + 1);
    }

    // A regular file (say KLIPTA_SOCKET named the wrong file) is left alone.
    test::writeFile(QString::fromStdString(path_), "precious");
    AgentIPCServer server(path_, countingHandler());
    EXPECT_THROW(server.start(), AgentIPCError);
    QFile file(QString::fromStdString(path_));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "precious");
}

TEST_F(AgentIPCServerTest, SocketOfAnotherUserIsLeftAlone) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a file to another user";
    }
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path_.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    // The socket is as dead as the one in the previous test, so its owner is the only reason left
    // for keeping it.
    ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
    AgentIPCServer server(path_, countingHandler());
    EXPECT_THROW(server.start(), AgentIPCError);
    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    // A file that the server had bound again would belong to root, so the unchanged owner shows
    // that the original is still there.
    EXPECT_EQ(info.st_uid, 65534u);
}

TEST_F(AgentIPCServerTest, StopRemovesOnlyTheFileItBound) {
    AgentIPCServer server(path_, countingHandler());
    server.start();
    // Someone else replaced the socket file meanwhile.
    ASSERT_EQ(::unlink(path_.c_str()), 0);
    AgentIPCServer other(path_, countingHandler());
    other.start();
    // The path is the same but the file behind it is now the other server's. Going by the name
    // alone, stop() would remove it and cut that server off from new clients.
    server.stop();
    EXPECT_EQ(::access(path_.c_str(), F_OK), 0);
    EXPECT_EQ(exchange(path_, "{\"action\":\"status\"}\n", false).back(), '\n');

    // The file already gone: stop touches nothing and does not fail.
    ASSERT_EQ(::unlink(path_.c_str()), 0);
    test::writeFile(QString::fromStdString(path_ + ".other"), "x");
    other.stop();
    EXPECT_EQ(::access((path_ + ".other").c_str(), F_OK), 0);
}

TEST_F(AgentIPCServerTest, Framing) {
    AgentIPCServer::Limits limits;
    // Kept short because "nothing sent" and "half a line" leave the connection open without a
    // newline, and end only when this time runs out.
    limits.ioTimeout = 300ms;
    AgentIPCServer server(path_, countingHandler(), limits);
    server.start();
    const std::string ok = encodeAgentResponse(statusResponse()) + "\n";

    struct Case {
        const char* name;
        std::string sent;
        bool shutdownWrite;
        std::string expectedCode;  // empty: the status answer
        std::size_t handled;       // requests that reach the handler
    };
    // The limit counts the line without its newline: 65536 bytes plus a newline pass, while 65537
    // bytes are refused even if no newline follows. Shutting down the sending side ends a line as
    // a newline does. After the first line the rest is ignored, so two requests in one connection
    // reach the handler once.
    const Case cases[] = {
        {"one line", "{\"action\":\"status\"}\n", false, "", 1},
        {"two lines answer the first", "{\"action\":\"status\"}\n{\"action\":\"status\"}\n", false,
         "", 1},
        {"no newline then shutdown", "{\"action\":\"status\"}", true, "", 1},
        {"65536 bytes", paddedStatusRequest(65536) + "\n", false, "", 1},
        {"65537 bytes", paddedStatusRequest(65537) + "\n", false, "request_too_large", 0},
        {"65537 bytes, no newline", paddedStatusRequest(65537), false, "request_too_large", 0},
        {"closed at once", "", true, "invalid_request", 0},
        {"nothing sent", "", false, "invalid_request", 0},
        {"half a line", "{\"action\":", false, "invalid_request", 0},
        {"not JSON", "hello\n", false, "invalid_request", 0},
        {"not a request", "{\"action\":\"reboot\"}\n", false, "invalid_request", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one server and one list, so each is measured from the count just before
        // it.
        const std::size_t before = requestCount();
        const std::string answer = exchange(path_, c.sent, c.shutdownWrite);
        if (c.expectedCode.empty()) {
            EXPECT_EQ(answer, ok);
        } else {
            EXPECT_EQ(errorCodeOf(answer), c.expectedCode);
            // A refused connection gets exactly one line, not one error for each thing that was
            // wrong.
            EXPECT_EQ(std::count(answer.begin(), answer.end(), '\n'), 1);
        }
        EXPECT_EQ(requestCount(), before + c.handled);
    }

    // The message names the limit, not the 70000 bytes that were announced by the client's line.
    const AgentResponse tooLarge =
        decodeAgentResponse(exchange(path_, paddedStatusRequest(70000) + "\n", false));
    EXPECT_EQ(tooLarge.error->message, "Request exceeds maximum size of 65536 bytes.");
    const AgentResponse empty = decodeAgentResponse(exchange(path_, "", true));
    // A connection that ends before its first byte is reported as an input/output error, whose
    // number on Linux is 5.
    EXPECT_EQ(empty.error->message, "Agent IPC read_empty failed: Input/output error (5)");
}

TEST_F(AgentIPCServerTest, ATricklingClientHitsTheWholeRequestDeadline) {
    AgentIPCServer::Limits limits;
    // Eight times the pause between the bytes sent below. A time-out that started again with each
    // byte would never expire, and readAll would not return.
    limits.ioTimeout = 400ms;
    AgentIPCServer server(path_, countingHandler(), limits);
    server.start();
    const int fd = connectTo(path_);
    ASSERT_GE(fd, 0);
    // Each byte arrives well within the time-out, but the line never ends.
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        // After the server has closed, the sends fail without a signal and the loop runs on until
        // the main thread has seen the end of the answer.
        while (!done) {
            ::send(fd, " ", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(50ms);
        }
    });
    const std::string answer = readAll(fd);
    done = true;
    trickle.join();
    ::close(fd);
    EXPECT_EQ(errorCodeOf(answer), "invalid_request");
    EXPECT_EQ(requestCount(), 0u);
}

TEST_F(AgentIPCServerTest, UnencodableOrDroppedAnswersCloseWithoutALine) {
    AgentIPCServer server(path_, [](AgentRequest request, AgentIPCServer::Reply reply) {
        if (request.action == AgentAction::displays) {
            AgentResponse response;
            response.ok = true;
            AgentDisplayInfo display;
            // JSON has no form for NaN, so this response cannot be encoded. The client must then
            // see the connection close without a single byte.
            display.scale = std::nan("");
            response.displays = std::vector{display};
            reply(response);
        }
        // Any other action: the reply is dropped unanswered.
    });
    server.start();
    EXPECT_EQ(exchange(path_, "{\"action\":\"displays\"}\n", false), "");
    EXPECT_EQ(exchange(path_, "{\"action\":\"status\"}\n", false), "");
}

TEST_F(AgentIPCServerTest, AnswerMayComeFromAnotherThreadLater) {
    std::vector<std::thread> workers;
    std::mutex workersMutex;
    AgentIPCServer server(path_, [&](AgentRequest, AgentIPCServer::Reply reply) {
        const std::lock_guard lock(workersMutex);
        // The reply is copied into the worker and so outlives the handler call that received it.
        workers.emplace_back([reply] {
            std::this_thread::sleep_for(20ms);
            reply(statusResponse());
            // Only the first call counts. The client must get the status line alone, with nothing
            // after it.
            reply(AgentResponse::failure("second", "ignored"));
        });
    });
    server.start();
    EXPECT_EQ(exchange(path_, "{\"action\":\"status\"}\n", false),
              encodeAgentResponse(statusResponse()) + "\n");
    // The workers never take this mutex, so joining them while holding it cannot deadlock. They
    // have to be joined before the vector is destroyed, since destroying a joinable std::thread
    // ends the process.
    const std::lock_guard lock(workersMutex);
    for (auto& worker : workers) {
        worker.join();
    }
}

TEST_F(AgentIPCServerTest, PeerOfAnotherUserIsRefusedUnread) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a client as another user";
    }
    AgentIPCServer server(path_, countingHandler());
    server.start();
    // Let the other user reach the socket, so the peer check itself is tested.
    ASSERT_EQ(::chmod(dir_.path().toLocal8Bit().constData(), 0755), 0);
    ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path, so it runs none of the parent's destructors or
    // test code. Its exit codes tell which step failed: 2 for changing user, 3 for connecting, 4
    // for passing on the answer.
    if (child == 0) {
        ::close(pipeFds[0]);
        // The group has to change first, because after setuid the process no longer has the right
        // to change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        const int fd = connectTo(path_);
        if (fd < 0) {
            ::_exit(3);
        }
        char buffer[512];
        ssize_t n;
        // The child sends nothing at all, so the refusal it passes on cannot depend on the content
        // of a request.
        while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) {
            if (::write(pipeFds[1], buffer, static_cast<std::size_t>(n)) != n) {
                ::_exit(4);
            }
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    // Ends when the child exits. The parent's own write end had to be closed first, or this read
    // would never see the end of the pipe.
    const std::string answer = readAll(pipeFds[0]);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(answer,
              R"({"error":{"code":"unauthorized","message":"Peer UID mismatch."},"ok":false})"
              "\n");
    EXPECT_EQ(requestCount(), 0u);
}

// Clients that connect and send nothing hold their own connection only:
// others are answered long before the idle ones run out of time.
TEST_F(AgentIPCServerTest, IdleClientsDoNotHoldOthersUp) {
    AgentIPCServer::Limits limits;
    // Six times as long as the client below waits. If idle connections held others up, the send
    // would fail instead of merely being slow.
    limits.ioTimeout = 60s;
    AgentIPCServer server(path_, countingHandler(), limits);
    server.start();
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(connectTo(path_));
        ASSERT_GE(idle.back(), 0);
    }
    for (int round = 0; round < 10; ++round) {
        EXPECT_TRUE(AgentClient::send(path_, AgentRequest{}, 10s).ok);
    }
    for (const int fd : idle) {
        ::close(fd);
    }
    // The 200 idle connections add nothing to the count; only the ten complete requests reached
    // the handler.
    EXPECT_EQ(requestCount(), 10u);
}

// A client that never reads its (large) answer holds nothing but its own
// connection, which is closed when the write time runs out.
TEST_F(AgentIPCServerTest, ClientsThatDoNotReadDoNotHoldOthersUp) {
    AgentIPCServer::Limits limits;
    limits.ioTimeout = 60s;
    // More than a socket buffer holds.
    AgentResponse large;
    large.ok = true;
    AgentWindowInfo window;
    // 256 << 10 is 262144 bytes, so sending the answer cannot finish until the client starts to
    // read.
    window.title = std::string(256 << 10, 'x');
    large.windows = std::vector{window};
    AgentIPCServer server(
        path_,
        // By value: a worker that is still answering when the server is destroyed
        // keeps the handler, not this test's frame.
        [large](AgentRequest request, AgentIPCServer::Reply reply) {
            reply(request.action == AgentAction::windows ? large : statusResponse());
        },
        limits);
    server.start();
    std::vector<int> stalled;
    for (int i = 0; i < 70; ++i) {
        const int fd = connectTo(path_);
        ASSERT_GE(fd, 0);
        // The JSON takes 20 bytes and the newline one more.
        ASSERT_EQ(::send(fd, "{\"action\":\"windows\"}\n", 21, MSG_NOSIGNAL), 21);
        stalled.push_back(fd);
    }
    // Long before the stalled ones run out of time.
    EXPECT_TRUE(AgentClient::send(path_, AgentRequest{}, 20s).ok);
    // Each stalled one still gets its whole answer once it reads.
    EXPECT_EQ(readAll(stalled.front()), encodeAgentResponse(large) + "\n");
    for (const int fd : stalled) {
        ::close(fd);
    }
}

TEST_F(AgentIPCServerTest, AnAnswerThatDoesNotComeClosesTheConnectionInTime) {
    AgentIPCServer::Limits limits;
    // The limits lie on either side of the capture's delay: 600 ms is three times what a status
    // request is allowed, yet well within the 10 s for a capture. Using the wrong limit for the
    // capture would close its connection without an answer.
    limits.answerTimeout = 200ms;
    limits.captureAnswerTimeout = 10s;
    std::mutex kept;
    std::vector<AgentIPCServer::Reply> replies;
    std::vector<std::thread> late;
    AgentIPCServer server(
        path_,
        [&](AgentRequest request, AgentIPCServer::Reply reply) {
            if (request.action == AgentAction::capture) {
                // A capture may take longer than a query.
                late.emplace_back([reply] {
                    std::this_thread::sleep_for(600ms);
                    reply(AgentResponse::failure("capture_failed", "late but in time"));
                });
                return;
            }
            // Never answered; the reply is kept, so the connection is not
            // closed by its being dropped.
            const std::lock_guard lock(kept);
            replies.push_back(std::move(reply));
        },
        limits);
    server.start();
    EXPECT_EQ(exchange(path_, "{\"action\":\"status\"}\n", false), "");
    EXPECT_EQ(errorCodeOf(exchange(path_, "{\"action\":\"capture\"}\n", false)), "capture_failed");
    // Answers that come after the connection was given up go nowhere.
    {
        const std::lock_guard lock(kept);
        // Only the status request left its reply here; the capture's reply went to its own thread.
        ASSERT_EQ(replies.size(), 1u);
        replies.front()(statusResponse());
    }
    // The late answer must not have upset the server: it accepts a new client, and gives up on
    // this one after 200 ms as well.
    EXPECT_EQ(exchange(path_, "{\"action\":\"status\"}\n", false), "");
    for (auto& thread : late) {
        thread.join();
    }
}

// A handler that blocks holds one worker; the others go on.
TEST_F(AgentIPCServerTest, BlockingHandlersHoldOnlyTheirWorker) {
    AgentIPCServer::Limits limits;
    // One worker for the status request that blocks, and one that must stay free for the displays
    // request.
    limits.workers = 2;
    std::mutex gateMutex;
    std::condition_variable gate;
    bool open = false;
    std::atomic<int> inHandler{0};
    std::atomic<int> peak{0};
    AgentIPCServer server(
        path_,
        [&](AgentRequest request, AgentIPCServer::Reply reply) {
            if (request.action == AgentAction::status) {
                const int now = ++inHandler;
                peak = std::max(peak.load(), now);
                std::unique_lock lock(gateMutex);
                gate.wait(lock, [&] { return open; });
                --inHandler;
            }
            reply(statusResponse());
        },
        limits);
    server.start();
    std::thread blocked(
        [&] { EXPECT_EQ(exchange(path_, "{\"action\":\"status\"}\n", false).back(), '\n'); });
    // Waits up to 500 times 10 ms, or 5 s, for the status request to be inside the handler. If the
    // displays request went first, its answer would prove nothing about a blocked worker.
    for (int i = 0; i < 500 && inHandler < 1; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(inHandler.load(), 1);
    EXPECT_EQ(exchange(path_, "{\"action\":\"displays\"}\n", false),
              encodeAgentResponse(statusResponse()) + "\n");
    {
        // The flag changes under the mutex that the waiting handler checks it with. Otherwise the
        // notification could fall between its check and its wait, and be lost.
        const std::lock_guard lock(gateMutex);
        open = true;
    }
    gate.notify_all();
    blocked.join();
    EXPECT_EQ(peak.load(), 1);
}

// Beyond the connection limit clients wait in the backlog until a
// connection ends.
TEST_F(AgentIPCServerTest, ConnectionsBeyondTheLimitWaitTheirTurn) {
    AgentIPCServer::Limits limits;
    // Two idle clients fill both places. Each gives its place up after 500 ms, when its request
    // has failed to arrive, and that lets the third client in.
    limits.maxConnections = 2;
    limits.ioTimeout = 500ms;
    AgentIPCServer server(path_, countingHandler(), limits);
    server.start();
    // These connect first in order to take both places. A connect to a listening Unix socket
    // succeeds before the server accepts it, so the third client can already send its request
    // while it waits.
    const int first = connectTo(path_);
    const int second = connectTo(path_);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // Answered once the two idle connections have run out of time.
    EXPECT_EQ(exchange(path_, "{\"action\":\"status\"}\n", false),
              encodeAgentResponse(statusResponse()) + "\n");
    // The error lines stay in the socket buffers after the server has closed its side, so they can
    // still be read this late.
    EXPECT_EQ(errorCodeOf(readAll(first)), "invalid_request");
    EXPECT_EQ(errorCodeOf(readAll(second)), "invalid_request");
    ::close(first);
    ::close(second);
}

// Once stop() returns the handler is done with: the call in progress has
// returned, and a request completed after the stop is closed unanswered
// instead of reaching a handler whose owner may be gone.
TEST_F(AgentIPCServerTest, StopWaitsForTheHandlerAndHandsItNothingAfter) {
    std::atomic<int> calls{0};
    std::atomic<bool> entered{false};
    std::atomic<bool> returned{false};
    AgentIPCServer server(path_, [&](AgentRequest request, AgentIPCServer::Reply reply) {
        ++calls;
        if (request.action == AgentAction::displays) {
            entered = true;
            // Keeps the handler busy long enough for stop() to be called while it is still inside.
            std::this_thread::sleep_for(300ms);
            reply(statusResponse());
            // Set only after the reply, so that it marks the end of the handler's work and not
            // merely the sending of its answer.
            returned = true;
            return;
        }
        reply(statusResponse());
    });
    server.start();
    // A client still sending its request when the server stops.
    const int sending = connectTo(path_);
    ASSERT_GE(sending, 0);
    // Lacks only the closing brace and the newline, which follow once the server has stopped. The
    // request would be valid if it were still handled.
    const std::string head = "{\"action\":\"status\"";
    ASSERT_EQ(::send(sending, head.data(), head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(head.size()));
    // Written by the thread below and read only after its join, so it needs no lock.
    std::string answered;
    std::thread inFlight([&] { answered = exchange(path_, "{\"action\":\"displays\"}\n", false); });
    for (int i = 0; i < 500 && !entered; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(entered.load());

    server.stop();
    EXPECT_TRUE(returned.load()) << "stop() returned while the handler was still running";
    ::send(sending, "}\n", 2, MSG_NOSIGNAL);
    EXPECT_EQ(readAll(sending), "");
    ::close(sending);
    inFlight.join();
    // The request in progress is still answered.
    EXPECT_EQ(answered, encodeAgentResponse(statusResponse()) + "\n");
    // The displays request is the only one counted; the status request completed after the stop
    // never got to the handler.
    EXPECT_EQ(calls.load(), 1);
}

// A request read before the stop is still answered when its answer comes
// later, but the server's thread does not outlive it: the server closes what
// is still open as it goes.
TEST_F(AgentIPCServerTest, AnswersAfterTheStopStillGoAndNoThreadOutlivesTheServer) {
    std::mutex mutex;
    std::vector<AgentIPCServer::Reply> pending;
    std::condition_variable arrived;
    // Held by pointer so that the test can destroy the server while a client is still waiting and
    // the kept replies still exist.
    auto server =
        std::make_unique<AgentIPCServer>(path_, [&](AgentRequest, AgentIPCServer::Reply reply) {
            const std::lock_guard lock(mutex);
            pending.push_back(std::move(reply));
            arrived.notify_all();
        });
    // Waits at most 10 s for the kept replies to number exactly `count`. The list is emptied
    // between the two halves of the test, so both wait for 1.
    const auto waitForRequests = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, 10s, [&] { return pending.size() == count; });
    };

    server->start();
    std::string late;
    std::thread answeredLate([&] { late = exchange(path_, "{\"action\":\"status\"}\n", false); });
    ASSERT_TRUE(waitForRequests(1));
    server->stop();
    // stop() has returned although one request is unanswered: it waits for handler calls, not for
    // replies, and the open connection is served further on.
    EXPECT_TRUE(server->isServingStoppedConnections());
    {
        const std::lock_guard lock(mutex);
        pending.front()(statusResponse());
        pending.clear();
    }
    answeredLate.join();
    EXPECT_EQ(late, encodeAgentResponse(statusResponse()) + "\n");
    // The client may see its answer slightly before the server has finished with the connection,
    // so this polls for up to 5 s instead of checking once.
    for (int i = 0; i < 500 && server->isServingStoppedConnections(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(server->isServingStoppedConnections());

    server->start();
    // Starts with text, so that the empty string expected below can only come from the exchange
    // itself.
    std::string unanswered = "not closed";
    std::thread closed([&] { unanswered = exchange(path_, "{\"action\":\"status\"}\n", false); });
    ASSERT_TRUE(waitForRequests(1));
    // No reply has been given, so destroying the server has to close the connection by itself. The
    // client's thread could not be joined otherwise.
    server.reset();
    EXPECT_EQ(threadsNamed("klipta-agent"), 0u) << "a thread outlived the server";
    closed.join();
    EXPECT_EQ(unanswered, "");
    // The reply kept by the handler's owner is now answered into nothing.
    const std::lock_guard lock(mutex);
    pending.front()(statusResponse());
}

TEST_F(AgentIPCServerTest, SixtyFourClientsAreAllAnsweredWithoutLeaks) {
    // Taken before the pools and the server exist, so that a descriptor left open by either shows
    // in the second count.
    const std::size_t fdsBefore = countEntries("/proc/self/fd");
    {
        // Pools of the test's own: their threads (each with a descriptor of
        // its event loop) end with them.
        const WorkPools pools;
        // Declared after the pools and therefore destroyed before them, while their threads are
        // still there.
        AgentIPCServer server(path_, countingHandler());
        server.start();
        std::vector<std::thread> clients;
        std::atomic<int> answered{0};
        for (int i = 0; i < 64; ++i) {
            clients.emplace_back([&] {
                for (int round = 0; round < 4; ++round) {
                    // Caught within the thread, because an exception that leaves a std::thread's
                    // function ends the whole process.
                    try {
                        const AgentResponse response =
                            AgentClient::send(path_, AgentRequest{}, 10s);
                        if (response.ok && response.status) {
                            ++answered;
                        }
                    } catch (const AgentClientError& error) {
                        ADD_FAILURE() << error.code() << ": " << error.what();
                    }
                }
            });
        }
        for (auto& client : clients) {
            client.join();
        }
        // 64 clients with four rounds each make 256 answers, each one over a connection of its
        // own.
        EXPECT_EQ(answered.load(), 64 * 4);
    }
    EXPECT_EQ(threadsNamed("klipta-agent"), 0u);
    // Fewer descriptors than before are no leak, so only an increase fails; the message then lists
    // what is open.
    EXPECT_LE(countEntries("/proc/self/fd"), fdsBefore) << openFiles();
}

}  // namespace
}  // namespace klipta
