// Requests per second and latency percentiles of `status` through the real
// hosting path (socket server, hop to the main thread, service), with 1, 8
// and 64 concurrent clients. Prints one table row per client count.
//   klipta_agent_status_bench [seconds-per-row]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "agent/AgentHosting.h"
#include "agent/wire/AgentClient.h"
#include "platform/FakeScreenService.h"

using namespace klipta;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    QTemporaryDir dir;
    const std::string socketPath = dir.filePath(QStringLiteral("bench.sock")).toStdString();

    auto screen = std::make_shared<FakeScreenService>();
    screen->addDisplay({1, QRectF(0, 0, 1920, 1080), 1, true}, Qt::gray);
    AgentServiceInputs inputs;
    inputs.screen = screen;
    inputs.refreshPermissions = [] { return AgentPermissionState{true, true}; };
    inputs.saveDirectory = [&] { return dir.path(); };
    auto running = agenthosting::startAgentServer(inputs, {{"KLIPTA_SOCKET", socketPath}});
    if (!running) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }

    // The clients run on their own threads; the service answers on this
    // (the main) thread, as in the application.
    std::thread driver([&] {
        std::printf("| clients | requests/s | p50 ms | p99 ms | errors |\n");
        std::printf("|---:|---:|---:|---:|---:|\n");
        for (const int clients : {1, 8, 64}) {
            std::atomic<bool> stop{false};
            std::atomic<long> errors{0};
            std::mutex mutex;
            std::vector<double> latencies;
            std::vector<std::thread> threads;
            const auto started = Clock::now();
            const auto until = started + std::chrono::duration<double>(seconds);
            for (int i = 0; i < clients; ++i) {
                threads.emplace_back([&] {
                    std::vector<double> own;
                    while (Clock::now() < until) {
                        const auto t0 = Clock::now();
                        try {
                            const AgentResponse response = AgentClient::send(
                                socketPath, AgentRequest{}, std::chrono::seconds(10));
                            if (!response.ok) {
                                ++errors;
                            }
                        } catch (const AgentClientError&) {
                            ++errors;
                        }
                        own.push_back(
                            std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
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
            std::printf("| %d | %.0f | %.3f | %.3f | %ld |\n", clients, latencies.size() / elapsed,
                        percentile(0.50), percentile(0.99), errors.load());
            std::fflush(stdout);
        }
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    driver.join();
    return 0;
}
