#pragma once

#include <QObject>

#include "core/SettingsStore.h"
#include "core/StoredEnum.h"

namespace klipta {

// How far the user got through the first-run welcome window, kept across
// launches under "onboarding.progress"; decides whether the window opens by
// itself at start. Main thread only.
class WelcomeState : public QObject {
    Q_OBJECT

public:
    enum class Progress {
        // The welcome window has never been shown.
        unseen,
        // Shown (or a restart from it requested) and not finished.
        inProgress,
        // Closed or skipped.
        dismissed,
        // A first capture was started from it.
        completed,
    };

    static inline const QString kDefaultsKey = QStringLiteral("onboarding.progress");

    // Reads the stored progress; writes nothing.
    explicit WelcomeState(SettingsStore& defaults, QObject* parent = nullptr);

    Progress progress() const { return progress_; }
    // Stores the value's raw string on every assignment, even of the current
    // value, and reports the assignment.
    void setProgress(Progress progress);

    // True while the window has not been finished or put away.
    bool shouldPresentOnLaunch() const;
    // The window opened: unseen becomes inProgress; anything else stays.
    void begin();
    // The window closed or was skipped: anything but completed becomes
    // dismissed.
    void dismiss();

Q_SIGNALS:
    void progressChanged(klipta::WelcomeState::Progress progress);

private:
    SettingsStore& defaults_;
    Progress progress_ = Progress::unseen;
};

template <>
struct RawValues<WelcomeState::Progress> {
    static constexpr std::array cases{
        RawCase<WelcomeState::Progress>{WelcomeState::Progress::unseen, u"unseen"},
        RawCase<WelcomeState::Progress>{WelcomeState::Progress::inProgress, u"inProgress"},
        RawCase<WelcomeState::Progress>{WelcomeState::Progress::dismissed, u"dismissed"},
        RawCase<WelcomeState::Progress>{WelcomeState::Progress::completed, u"completed"},
    };
};

}  // namespace klipta
