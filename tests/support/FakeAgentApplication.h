#pragma once

#include <atomic>
#include <optional>
#include <thread>

#include <QString>

#include "agent/AgentCaptureService.h"

namespace klipta::test {

// The application as an agent service test sees it: the grants it is given,
// a fixed save folder and no interactive capture. Notes the thread each read
// and report ran on, and the last grants published.
class FakeAgentApplication final : public AgentApplication {
public:
    explicit FakeAgentApplication(QString saveFolder, AgentPermissionState grants = {true, true})
        : saveFolder_(std::move(saveFolder)), grants_(grants) {}

    AgentPermissionState readPermissions() override {
        readOn = std::this_thread::get_id();
        return grants_;
    }
    void publishPermissions(const AgentPermissionState& state) override {
        publishedOn = std::this_thread::get_id();
        published = state;
    }
    QString saveDirectory() const override {
        folderReadOn = std::this_thread::get_id();
        return saveFolder_;
    }
    bool isInteractiveCaptureBusy() const override { return false; }

    std::atomic<std::thread::id> readOn;
    mutable std::atomic<std::thread::id> folderReadOn;
    std::atomic<std::thread::id> publishedOn;
    std::optional<AgentPermissionState> published;

private:
    const QString saveFolder_;
    const AgentPermissionState grants_;
};

}  // namespace klipta::test
