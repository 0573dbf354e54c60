#pragma once

#include <future>
#include <map>
#include <memory>
#include <mutex>

#include <QList>
#include <QString>
#include <QStringList>

#include "smartselection/core/Providing.h"

namespace klipta::test {

// A candidate at `rect` with nothing else set.
inline smartselection::Candidate candidate(QRectF rect, double confidence = 0.5) {
    smartselection::Candidate c;
    c.rect = rect;
    c.confidence = confidence;
    return c;
}

// Providers whose next run waits at a gate the test set, then return the
// candidates set for them; runs, their requests and releases are logged.
struct Script {
    std::mutex mutex;
    QStringList log;
    std::map<QString, QList<smartselection::Candidate>> results;
    std::map<QString, std::shared_future<void>> gates;
    // Every request, in the order the runs began.
    QList<smartselection::Request> requests;
    // The latest request of each provider.
    std::map<QString, smartselection::Request> latestRequest;

    void add(const QString& event) {
        std::lock_guard lock(mutex);
        log.append(event);
    }
    QStringList events() {
        std::lock_guard lock(mutex);
        return log;
    }
    int count(const QString& event) {
        std::lock_guard lock(mutex);
        return int(log.count(event));
    }
};

class ScriptedProvider final : public smartselection::Providing {
public:
    ScriptedProvider(QString id, std::shared_ptr<Script> script)
        : id_(std::move(id)), script_(std::move(script)) {}

    QList<smartselection::Candidate> candidates(const smartselection::Request& request,
                                                Cancellation) override {
        std::shared_future<void> gate;
        {
            std::lock_guard lock(script_->mutex);
            script_->log.append("run " + id_);
            script_->requests.append(request);
            script_->latestRequest[id_] = request;
            const auto found = script_->gates.find(id_);
            if (found != script_->gates.end()) {
                gate = found->second;
                script_->gates.erase(found);
            }
        }
        if (gate.valid()) {
            gate.wait();
        }
        std::lock_guard lock(script_->mutex);
        script_->log.append("done " + id_);
        // Placed relative to the request's area, so that results tell which
        // request they came from.
        QList<smartselection::Candidate> out = script_->results[id_];
        for (auto& c : out) {
            c.rect.translate(request.scope.topLeft());
        }
        return out;
    }
    void releaseResources() override { script_->add("release " + id_); }

private:
    QString id_;
    std::shared_ptr<Script> script_;
};

inline smartselection::ProviderRegistration scripted(
    const QString& id, smartselection::Candidate::Source source,
    smartselection::ProviderRegistration::Role role, std::shared_ptr<Script> script) {
    return {id, role, source,
            [id, script](Cancellation) { return std::make_shared<ScriptedProvider>(id, script); }};
}

}  // namespace klipta::test
