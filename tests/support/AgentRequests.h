#pragma once

#include <chrono>
#include <future>
#include <string>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "agent/wire/AgentClient.h"

namespace klipta::test {

// Sends `request` to the server at `socketPath` from a client thread while
// this (the main) thread runs events, as in the application, where the
// answers are made on the main thread.
inline AgentResponse sendWhileRunningEvents(const std::string& socketPath,
                                            const AgentRequest& request) {
    using namespace std::chrono_literals;
    auto result =
        std::async(std::launch::async, [&] { return AgentClient::send(socketPath, request, 10s); });
    QElapsedTimer timer;
    timer.start();
    while (result.wait_for(0ms) != std::future_status::ready && timer.elapsed() < 15000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return result.get();
}

}  // namespace klipta::test
