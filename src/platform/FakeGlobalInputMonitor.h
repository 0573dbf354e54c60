#pragma once

#include "platform/GlobalInputMonitor.h"

namespace klipta {

// A monitor whose presses the test makes.
class FakeGlobalInputMonitor final : public GlobalInputMonitor {
    Q_OBJECT

public:
    using GlobalInputMonitor::GlobalInputMonitor;

    bool start() override {
        running_ = available;
        return running_;
    }
    void stop() override { running_ = false; }
    bool isRunning() const override { return running_; }

    // Only reported while running, as on the desktop.
    void pressButton(int button) {
        if (running_) {
            Q_EMIT buttonPressed(button);
        }
    }
    void pressKey(int key, Qt::KeyboardModifiers modifiers = {}) {
        if (running_) {
            Q_EMIT keyPressed(key, modifiers);
        }
    }

    bool available = true;

private:
    bool running_ = false;
};

}  // namespace klipta
