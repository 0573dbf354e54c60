#pragma once

#include <algorithm>
#include <map>
#include <utility>

#include <QCoreApplication>

#include "core/Scheduler.h"

namespace klipta::test {

// A scheduler on a clock that only moves when the test says so.
class FakeScheduler final : public Scheduler {
public:
    Token callAfter(std::chrono::milliseconds delay, std::function<void()> fn) override {
        const Token token = next_++;
        const auto due = delay > std::chrono::milliseconds::max() - now_
                             ? std::chrono::milliseconds::max()
                             : now_ + std::max(delay, std::chrono::milliseconds(0));
        calls_.emplace(std::make_pair(due, token), std::move(fn));
        return token;
    }

    void cancel(Token token) override {
        for (auto it = calls_.begin(); it != calls_.end(); ++it) {
            if (it->first.second == token) {
                calls_.erase(it);
                return;
            }
        }
    }

    // Moves the clock forward, running every call that falls due on the way
    // (also those scheduled by the calls themselves), in time order.
    void advance(std::chrono::milliseconds by) {
        const auto until = now_ + by;
        while (!calls_.empty() && calls_.begin()->first.first <= until) {
            auto node = calls_.extract(calls_.begin());
            now_ = node.key().first;
            node.mapped()();
        }
        now_ = until;
    }

    // Runs what is due now ("the next turn of the event loop").
    void runDue() { advance(std::chrono::milliseconds(0)); }

    std::chrono::milliseconds now() const { return now_; }
    std::size_t pendingCount() const { return calls_.size(); }

private:
    std::map<std::pair<std::chrono::milliseconds, Token>, std::function<void()>> calls_;
    std::chrono::milliseconds now_{0};
    Token next_ = 1;
};

}  // namespace klipta::test
