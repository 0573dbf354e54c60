// Requests per second and latency percentiles of `status` through the real
// hosting path (socket server, hop to the main thread, the service's worker
// reading both grants from the session with the application's probes, the
// answer back on the main thread): with 1, 8
// and 64 clients asking one after another for a while; with 64 clients that
// each send 200 requests at once (a burst); and one client while 200 idle
// connections, that never send, are open. Prints one table row each.
//   klipta_agent_status_bench [seconds-per-row]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "SessionForAgents.h"
#include "agent/AgentHosting.h"
#include "agent/wire/AgentClient.h"
#include "platform/X11ScreenService.h"

using namespace klipta;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    QTemporaryDir dir;
    const std::string socketPath = dir.filePath(QStringLiteral("bench.sock")).toStdString();

    // The session's own X server and bus, as the application reads them
    // (run under scripts/with-x11).
    std::shared_ptr<ScreenService> screen = X11ScreenService::open();
    if (!screen) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    AgentServiceInputs inputs;
    inputs.screen = screen;
    inputs.application = std::make_shared<bench::SessionForAgents>(dir.path());
    auto running = agenthosting::startAgentServer(inputs, {{"KLIPTA_SOCKET", socketPath}});
    if (!running) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }

    const auto ask = [&]() -> std::pair<double, bool> {
        const auto t0 = Clock::now();
        bool ok = false;
        try {
            ok = AgentClient::send(socketPath, AgentRequest{}, std::chrono::seconds(10)).ok;
        } catch (const AgentClientError&) {
        }
        return {std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), ok};
    };
    // Runs `clients` threads, each asking until `keepAsking` says no, and
    // prints one row.
    const auto row = [&](const char* name, int clients,
                         const std::function<bool(Clock::time_point, int)>& keepAsking) {
        std::atomic<long> errors{0};
        std::mutex mutex;
        std::vector<double> latencies;
        std::vector<std::thread> threads;
        const auto started = Clock::now();
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back([&] {
                std::vector<double> own;
                for (int n = 0; keepAsking(started, n); ++n) {
                    const auto [ms, ok] = ask();
                    own.push_back(ms);
                    if (!ok) {
                        ++errors;
                    }
                }
                const std::lock_guard lock(mutex);
                latencies.insert(latencies.end(), own.begin(), own.end());
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        std::sort(latencies.begin(), latencies.end());
        const auto percentile = [&](double p) {
            return latencies.empty()
                       ? 0.0
                       : latencies[std::min(latencies.size() - 1,
                                            static_cast<std::size_t>(p * latencies.size()))];
        };
        std::printf("| %s | %d | %.0f | %.3f | %.3f | %.3f | %ld |\n", name, clients,
                    latencies.size() / elapsed, percentile(0.50), percentile(0.99),
                    latencies.empty() ? 0.0 : latencies.back(), errors.load());
        std::fflush(stdout);
    };
    const auto openIdle = [&](int count) {
        std::vector<int> fds;
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
                fds.push_back(fd);
            } else {
                ::close(fd);
            }
        }
        return fds;
    };

    // The clients run on their own threads; requests reach the service on
    // this (the main) thread, as in the application.
    std::thread driver([&] {
        std::printf("| load | clients | requests/s | p50 ms | p99 ms | max ms | errors |\n");
        std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
        const auto forSeconds = [&](Clock::time_point started, int) {
            return Clock::now() < started + std::chrono::duration<double>(seconds);
        };
        for (const int clients : {1, 8, 64}) {
            row("steady", clients, forSeconds);
        }
        row("burst of 200 each", 64, [](Clock::time_point, int n) { return n < 200; });
        const std::vector<int> idle = openIdle(200);
        std::printf("<!-- %zu idle connections open -->\n", idle.size());
        row("200 idle connections open", 1, [](Clock::time_point, int n) { return n < 50; });
        for (const int fd : idle) {
            ::close(fd);
        }
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    driver.join();
    return 0;
}
