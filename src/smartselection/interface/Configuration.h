#pragma once

#include <chrono>

#include <QString>

namespace klipta::smartselection {

// Which provider families run, and whether and how the model assists.
struct Configuration {
    // Run the AI registration `providerID` after the baseline, giving up
    // after `timeout` (exact milliseconds; zero or less never starts it).
    struct AIAssistance {
        bool enabled = false;
        QString providerID;
        std::chrono::milliseconds timeout{0};

        static AIAssistance disabled() { return {}; }
        static AIAssistance enabledWith(QString providerID, std::chrono::milliseconds timeout) {
            return {true, std::move(providerID), timeout};
        }

        // Both off, or both on with the same provider and time-out.
        friend bool operator==(const AIAssistance& a, const AIAssistance& b) {
            if (!a.enabled || !b.enabled) {
                return a.enabled == b.enabled;
            }
            return a.providerID == b.providerID && a.timeout == b.timeout;
        }
    };

    // Copied into each request.
    bool accessibilityEnabled = false;
    bool visionEnabled = false;
    AIAssistance aiAssistance;

    friend bool operator==(const Configuration&, const Configuration&) = default;
};

}  // namespace klipta::smartselection
