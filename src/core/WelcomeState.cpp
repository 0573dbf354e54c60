/*
 * Keeps the welcome progress in memory, read from the settings once at construction. Changes go
 * through `setProgress`, which updates the member and the store before it signals, so a slot
 * already sees the new value.
 */
#include "core/WelcomeState.h"

namespace klipta {

WelcomeState::WelcomeState(SettingsStore& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults) {
    // Only exactly one of the stored values counts; any other spelling
    // starts over.
    if (const std::optional<QString> stored = defaults_.stringValue(kDefaultsKey)) {
        progress_ = fromRaw<Progress>(*stored).value_or(Progress::unseen);
    }
}

void WelcomeState::setProgress(Progress progress) {
    progress_ = progress;
    defaults_.setValue(kDefaultsKey, rawValue(progress));
    Q_EMIT progressChanged(progress);
}

bool WelcomeState::shouldPresentOnLaunch() const {
    return progress_ == Progress::unseen || progress_ == Progress::inProgress;
}

void WelcomeState::begin() {
    // Reopening a dismissed or completed welcome must not make it present itself at launch again.
    if (progress_ == Progress::unseen) {
        setProgress(Progress::inProgress);
    }
}

void WelcomeState::dismiss() {
    // Closing the window after completion must not downgrade the stored result.
    if (progress_ != Progress::completed) {
        setProgress(Progress::dismissed);
    }
}

}  // namespace klipta
