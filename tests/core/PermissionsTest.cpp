/*
 * Runs the permission manager against a faked session and a faked desktop launcher, and checks the
 * capture policy functions directly with tables. A test first sets up probesSetup and
 * launcherSetup; the first call of manager() copies them into a new manager, and from then on the
 * live fakes are reached through probes and launcher. Facts travel from the probes through a
 * reading into the two grants, whose signals the tests count. With holdAnswers set, the readings
 * stay open until the test answers them, which lets it check the state in between. Results that
 * pass through the event loop need processEvents() before they can be seen.
 */
#include <deque>

#include <QGuiApplication>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "core/CapturePermissionPolicy.h"
#include "core/PermissionManager.h"

namespace klipta {
namespace {

// Shared because a QPromise cannot be copied, and the queue and the code that answers both need to
// hold it.
template <typename T>
using Held = std::shared_ptr<QPromise<T>>;

// A session whose facts the test decides.
struct FakeProbes final : PermissionProbes {
    // The defaults describe a session in which both permissions are granted; a test changes just
    // the facts it is about.
    DisplayServer server = DisplayServer::X11;
    bool rootReadable = true;
    bool xtest = true;
    AtSpiState atSpi = AtSpiState::enabled;
    // What switching assistive technologies on leads to.
    AtSpiState afterEnable = AtSpiState::enabled;
    // Lets a test show that the session was left alone, which the resulting state alone would not
    // prove.
    int enableCalls = 0;
    int reads = 0;
    // While set, the asynchronous reads wait until the test answers them, as
    // those of a session whose X server or bus is slow do.
    bool holdAnswers = false;
    // Requests wait here in the order in which they came, and the oldest is answered first.
    std::deque<Held<PermissionFacts>> heldReadings;
    std::deque<Held<AtSpiState>> heldSwitchOns;

    DisplayServer displayServer() override { return server; }
    bool canReadRootWindow() override {
        ++reads;
        return rootReadable;
    }
    bool hasXTest() override { return xtest; }
    AtSpiState atSpiState() override { return atSpi; }
    // Changes the faked session itself, so later readings see the new state. With atSpi disabled
    // and afterEnable left at enabled, one call turns it on; with afterEnable disabled the switch
    // is refused.
    AtSpiState enableAtSpi() override {
        ++enableCalls;
        atSpi = afterEnable;
        return atSpi;
    }

    // Either parks the request in the queue or leaves it to the base class.
    QFuture<PermissionFacts> readFactsAsync() override {
        return holdAnswers ? hold(heldReadings) : PermissionProbes::readFactsAsync();
    }
    QFuture<AtSpiState> enableAtSpiAsync() override {
        return holdAnswers ? hold(heldSwitchOns) : PermissionProbes::enableAtSpiAsync();
    }

    // Answers the oldest reading held with the session as it is now.
    void answerReading() {
        // Fails the test if the manager has not asked for a reading, instead of touching an empty
        // queue.
        ASSERT_FALSE(heldReadings.empty());
        // This copy of the pointer keeps the promise alive once it has left the queue.
        const Held<PermissionFacts> reading = heldReadings.front();
        heldReadings.pop_front();
        reading->addResult(PermissionFacts{server, rootReadable, xtest, atSpi});
        // A result alone does not complete the future; it counts as finished only after this call.
        reading->finish();
    }
    void answerSwitchOn() {
        ASSERT_FALSE(heldSwitchOns.empty());
        const Held<AtSpiState> switchOn = heldSwitchOns.front();
        heldSwitchOns.pop_front();
        // The switch happens at the time of the answer, not of the request, so enableCalls and
        // atSpi stay unchanged while the request is held.
        switchOn->addResult(enableAtSpi());
        switchOn->finish();
    }

private:
    template <typename T>
    static QFuture<T> hold(std::deque<Held<T>>& held) {
        auto promise = std::make_shared<QPromise<T>>();
        // Marks the future as running before it is handed out. If the last pointer to a promise
        // goes before finish() is called, QPromise cancels the future.
        promise->start();
        held.push_back(promise);
        return promise->future();
    }
};

// Starts nothing and only records what it was asked to do. The defaults are a GNOME desktop with
// its settings program installed.
struct FakeLauncher final : DesktopLauncher {
    QStringList desktops{QStringLiteral("GNOME")};
    QStringList installed{QStringLiteral("gnome-control-center")};
    bool startSucceeds = true;
    QList<LaunchCommand> started;
    QStringList revealed;

    QString findExecutable(const QString& name) const override {
        // An empty string means not found; an installed name is given a /usr/bin path, which the
        // expected commands then contain.
        return installed.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
    }
    QStringList currentDesktops() const override { return desktops; }
    bool startDetached(const LaunchCommand& command) override {
        // Recorded even when the start is set to fail, so the list counts attempts and not
        // successes.
        started.append(command);
        return startSucceeds;
    }
    void revealInFileManager(const QString& path) override { revealed.append(path); }
};

class PermissionManagerTest : public ::testing::Test {
protected:
    // Builds the manager over the fakes as they are set up by then.
    PermissionManager& manager() {
        // Later calls return the same manager. A test that wants one with other facts changes the
        // setup and resets manager_ first.
        if (!manager_) {
            PermissionManager::Environment env;
            // The manager gets copies, so changing probesSetup or launcherSetup afterwards has no
            // effect on it.
            auto p = std::make_unique<FakeProbes>(probesSetup);
            auto l = std::make_unique<FakeLauncher>(launcherSetup);
            // Taken before ownership moves into the environment. The manager owns the fakes from
            // then on, so both pointers dangle after manager_.reset() until manager() is called
            // again.
            probes = p.get();
            launcher = l.get();
            env.probes = std::move(p);
            env.launcher = std::move(l);
            env.runsFromBundle = runsFromBundle;
            env.executablePath = QStringLiteral("/opt/klipta/bin/klipta-app");
            // A fixed number that is expected again in the arguments of a relaunch.
            env.processId = 4242;
            // Counts instead of quitting, since a real termination would end the test process.
            env.terminate = [this] { ++terminations; };
            manager_ = std::make_unique<PermissionManager>(std::move(env));
        }
        return *manager_;
    }

    FakeProbes probesSetup;
    FakeLauncher launcherSetup;
    bool runsFromBundle = true;
    FakeProbes* probes = nullptr;
    FakeLauncher* launcher = nullptr;
    int terminations = 0;
    // Declared last and therefore destroyed first, while the counter that its terminate callback
    // refers to still exists.
    std::unique_ptr<PermissionManager> manager_;
};

// Screen recording needs X11 and a readable root window; accessibility needs X11, XTest and AT-SPI
// switched on. A refused GetImage therefore costs only the first, and a missing XTest only the
// second.
TEST_F(PermissionManagerTest, GrantsFollowTheSession) {
    struct Case {
        const char* name;
        DisplayServer server;
        bool rootReadable;
        bool xtest;
        AtSpiState atSpi;
        bool screenRecording;
        bool accessibility;
    };
    const Case cases[] = {
        {"X11, all present", DisplayServer::X11, true, true, AtSpiState::enabled, true, true},
        {"Wayland", DisplayServer::Wayland, true, true, AtSpiState::enabled, false, false},
        {"no display", DisplayServer::None, true, true, AtSpiState::enabled, false, false},
        {"GetImage refused", DisplayServer::X11, false, true, AtSpiState::enabled, false, true},
        {"no XTest", DisplayServer::X11, true, false, AtSpiState::enabled, true, false},
        {"AT-SPI off", DisplayServer::X11, true, true, AtSpiState::disabled, true, false},
        {"no accessibility bus", DisplayServer::X11, true, true, AtSpiState::unavailable, true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts again from the defaults, so that no fact is left over from the case before.
        probesSetup = FakeProbes{};
        probesSetup.server = c.server;
        probesSetup.rootReadable = c.rootReadable;
        probesSetup.xtest = c.xtest;
        probesSetup.atSpi = c.atSpi;
        // The grants are read for a new manager, which has to take in the session as it starts.
        manager_.reset();
        EXPECT_EQ(manager().screenRecordingGranted(), c.screenRecording);
        EXPECT_EQ(manager().accessibilityGranted(), c.accessibility);
    }
}

// A refresh with the same facts is silent, and one in which a single fact changed signals only the
// grant that depends on it.
TEST_F(PermissionManagerTest, RefreshPublishesOnlyWhatChanged) {
    PermissionManager& m = manager();
    QSignalSpy screen(&m, &PermissionManager::screenRecordingGrantedChanged);
    QSignalSpy access(&m, &PermissionManager::accessibilityGrantedChanged);

    m.refresh();
    EXPECT_EQ(screen.count(), 0);
    EXPECT_EQ(access.count(), 0);

    probes->atSpi = AtSpiState::disabled;
    m.refresh();
    EXPECT_EQ(screen.count(), 0);
    ASSERT_EQ(access.count(), 1);
    // The signal carries the new value as its first argument.
    EXPECT_FALSE(access.at(0).at(0).toBool());
    EXPECT_FALSE(m.accessibilityGranted());
}

// Monitoring goes on until the last token that was issued is given back; unknown tokens and ones
// already returned change nothing.
TEST_F(PermissionManagerTest, OneTimerServesEveryMonitoringToken) {
    PermissionManager& m = manager();
    EXPECT_FALSE(m.isMonitoring());
    const QUuid first = m.beginMonitoring();
    const QUuid second = m.beginMonitoring();
    EXPECT_NE(first, second);

    m.endMonitoring(QUuid::createUuid());  // never issued
    EXPECT_TRUE(m.isMonitoring());
    m.endMonitoring(first);
    EXPECT_TRUE(m.isMonitoring());
    m.endMonitoring(first);  // twice: still held by the second
    EXPECT_TRUE(m.isMonitoring());
    m.endMonitoring(second);
    EXPECT_FALSE(m.isMonitoring());

    // The timer really refreshes while a token is held.
    const QUuid third = m.beginMonitoring();
    EXPECT_TRUE(m.isMonitoring());
    // Watches from after beginMonitoring(), which refreshes by itself. The fact changes later
    // still, so only the timer can notice it.
    QSignalSpy screen(&m, &PermissionManager::screenRecordingGrantedChanged);
    probes->rootReadable = false;
    // Returns as soon as the signal arrives, and false if none came within 2.5 seconds.
    EXPECT_TRUE(screen.wait(2500));
    EXPECT_FALSE(m.screenRecordingGranted());
    m.endMonitoring(third);
}

// The handler of the activation may only schedule the refresh: the old grant is still there right
// after the signal, and the new one after the event loop has run.
TEST_F(PermissionManagerTest, ActivationRefreshesOnALaterTurn) {
    PermissionManager& m = manager();
    probes->atSpi = AtSpiState::disabled;
    // The signals are emitted by hand, because a test run cannot count on a window system to
    // activate it.
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(m.accessibilityGranted());
    QCoreApplication::processEvents();
    EXPECT_FALSE(m.accessibilityGranted());
}

// Unlike an activation, this needs no turn of the event loop when the session answers at once.
TEST_F(PermissionManagerTest, BeginMonitoringRefreshesAtOnce) {
    PermissionManager& m = manager();
    probes->rootReadable = false;
    m.beginMonitoring();
    EXPECT_FALSE(m.screenRecordingGranted());
}

// The session answers late (a slow X server, a wedged bus): nothing waits
// for it on the caller's stack, and a refresh asked for while a reading is
// under way is answered by a reading that starts after it.
TEST_F(PermissionManagerTest, ARefreshNeverWaitsForTheSessionOnTheCallersStack) {
    // Has to be set before the manager exists, as its constructor already asks for a reading.
    probesSetup.holdAnswers = true;
    PermissionManager& m = manager();
    ASSERT_EQ(probes->heldReadings.size(), 1u) << "the first reading starts with the manager";
    QSignalSpy screen(&m, &PermissionManager::screenRecordingGrantedChanged);

    // Both calls come while the first reading is under way, so they share the one that follows it.
    QFuture<PermissionGrants> fresh = m.refresh();
    QFuture<PermissionGrants> alsoFresh = m.refresh();
    EXPECT_FALSE(fresh.isFinished());
    EXPECT_EQ(probes->heldReadings.size(), 1u) << "one reading at a time";
    // Until the session has answered, nothing counts as granted.
    EXPECT_FALSE(m.screenRecordingGranted());

    // The event loop goes on meanwhile: monitoring and activations only ask
    // for that one more reading, however often they come.
    const QUuid token = m.beginMonitoring();
    for (int i = 0; i < 3; ++i) {
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(probes->heldReadings.size(), 1u);

    probes->rootReadable = true;
    // Answers the reading begun by the constructor. It updates the grant but may not complete the
    // two refreshes, which were asked for after it had started.
    probes->answerReading();
    QCoreApplication::processEvents();
    EXPECT_EQ(screen.count(), 1) << "the answer is published when it comes";
    EXPECT_TRUE(m.screenRecordingGranted());
    EXPECT_FALSE(fresh.isFinished()) << "that reading started before the refresh";
    // Two refreshes, one monitoring token and three activations together lead to one more reading.
    ASSERT_EQ(probes->heldReadings.size(), 1u) << "so another one follows";

    // The second answer differs from the first, so the results below show which reading the
    // refreshes were given.
    probes->rootReadable = false;
    probes->answerReading();
    QCoreApplication::processEvents();
    // Has to hold before result() is called, which would block on an unfinished future.
    ASSERT_TRUE(fresh.isFinished());
    EXPECT_FALSE(fresh.result().screenRecording);
    EXPECT_FALSE(alsoFresh.result().screenRecording);
    EXPECT_TRUE(probes->heldReadings.empty()) << "nobody asked for more";
    m.endMonitoring(token);

    // A manager that goes with a reading under way leaves no waiter hanging.
    QFuture<PermissionGrants> orphan = m.refresh();
    // Destroys the manager and, with it, the fake that holds the unanswered promise.
    manager_.reset();
    EXPECT_TRUE(orphan.isCanceled());
}

// Follows a request through its stages: read the session, switch assistive technologies on, then
// publish. A caller waits through all of them.
TEST_F(PermissionManagerTest, ARequestPublishesWhenTheSessionHasAnswered) {
    probesSetup.holdAnswers = true;
    probesSetup.atSpi = AtSpiState::disabled;
    PermissionManager& m = manager();
    // Gets the constructor's reading out of the way, so that the next one held belongs to the
    // request.
    probes->answerReading();
    QCoreApplication::processEvents();
    QSignalSpy access(&m, &PermissionManager::accessibilityGrantedChanged);

    QFuture<bool> answer = m.requestAccessibility();
    // The request reads the session afresh before it decides to switch anything on.
    probes->answerReading();
    QCoreApplication::processEvents();
    EXPECT_TRUE(m.hasRequestedAccessibility());
    ASSERT_EQ(probes->heldSwitchOns.size(), 1u);
    EXPECT_FALSE(answer.isFinished()) << "the session is still switching assistive technologies on";
    // The reading has come back by now, but the request is still open and nothing is published
    // before it ends.
    EXPECT_EQ(access.count(), 0);

    // Turns the faked session to enabled, which makes the answer true.
    probes->answerSwitchOn();
    QCoreApplication::processEvents();
    ASSERT_TRUE(answer.isFinished());
    EXPECT_TRUE(answer.result());
    EXPECT_EQ(access.count(), 1);
    EXPECT_TRUE(m.accessibilityGranted());
}

TEST_F(PermissionManagerTest, RequestScreenRecording) {
    {
        SCOPED_TRACE("already granted: not counted as a request, still published");
        PermissionManager& m = manager();
        QSignalSpy screen(&m, &PermissionManager::screenRecordingGrantedChanged);
        // result() does not block here, because the probes are not held.
        EXPECT_TRUE(m.requestScreenRecording().result());
        EXPECT_FALSE(m.hasRequestedScreenRecording());
        // The value has not changed, yet it is signalled: a request reports its outcome, where a
        // plain refresh() stays silent.
        EXPECT_EQ(screen.count(), 1);
    }
    {
        SCOPED_TRACE("Wayland: refused and counted");
        probesSetup.server = DisplayServer::Wayland;
        // The display server was changed in the setup, which only a new manager picks up.
        manager_.reset();
        PermissionManager& m = manager();
        QSignalSpy screen(&m, &PermissionManager::screenRecordingGrantedChanged);
        EXPECT_FALSE(m.requestScreenRecording().result());
        EXPECT_TRUE(m.hasRequestedScreenRecording());
        EXPECT_EQ(screen.count(), 1);
    }
}

// Assistive technologies are switched on only where that could lead to a grant. Without X11 or
// XTest the request is counted and refused with no call. With both present, even a session without
// an accessibility bus gets one attempt.
TEST_F(PermissionManagerTest, RequestAccessibility) {
    struct Case {
        const char* name;
        DisplayServer server;
        bool xtest;
        AtSpiState atSpi;
        AtSpiState afterEnable;
        bool granted;
        bool requested;
        int enableCalls;
    };
    const Case cases[] = {
        {"already on", DisplayServer::X11, true, AtSpiState::enabled, AtSpiState::enabled, true,
         false, 0},
        {"switched on", DisplayServer::X11, true, AtSpiState::disabled, AtSpiState::enabled, true,
         true, 1},
        {"switch refused", DisplayServer::X11, true, AtSpiState::disabled, AtSpiState::disabled,
         false, true, 1},
        {"no bus", DisplayServer::X11, true, AtSpiState::unavailable, AtSpiState::unavailable,
         false, true, 1},
        {"no XTest: session left alone", DisplayServer::X11, false, AtSpiState::disabled,
         AtSpiState::enabled, false, true, 0},
        {"Wayland: session left alone", DisplayServer::Wayland, true, AtSpiState::disabled,
         AtSpiState::enabled, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        probesSetup = FakeProbes{};
        probesSetup.server = c.server;
        probesSetup.xtest = c.xtest;
        probesSetup.atSpi = c.atSpi;
        probesSetup.afterEnable = c.afterEnable;
        manager_.reset();
        PermissionManager& m = manager();
        EXPECT_EQ(probes->enableCalls, 0) << "creating the manager must not change the session";
        QSignalSpy access(&m, &PermissionManager::accessibilityGrantedChanged);
        // The answer of the request and the grant read afterwards have to agree.
        EXPECT_EQ(m.requestAccessibility().result(), c.granted);
        EXPECT_EQ(m.accessibilityGranted(), c.granted);
        EXPECT_EQ(m.hasRequestedAccessibility(), c.requested);
        EXPECT_EQ(probes->enableCalls, c.enableCalls);
        // One signal for each request, also where the grant stays as it was, as in "switch
        // refused".
        EXPECT_EQ(access.count(), 1);
    }
}

// The anchor and the desktop only select an entry from known commands. An anchor that holds shell
// text or the name of an installed program starts nothing.
TEST_F(PermissionManagerTest, PrivacyPaneOpensOnlyListedSettingsPrograms) {
    struct Case {
        const char* name;
        QString anchor;
        QStringList desktops;
        QStringList installed;
        // Empty where no program may be started.
        std::optional<LaunchCommand> expected;
    };
    // The GNOME case lists "ubuntu" first, so an unknown desktop name must not end the search. For
    // KDE only the older program is installed, and it is found all the same.
    const Case cases[] = {
        {"GNOME accessibility",
         "accessibility",
         {"ubuntu", "GNOME"},
         {"gnome-control-center"},
         LaunchCommand{"/usr/bin/gnome-control-center", {"universal-access"}}},
        {"KDE falls back to the older program",
         "accessibility",
         {"KDE"},
         {"systemsettings5"},
         LaunchCommand{"/usr/bin/systemsettings5", {"kcm_access"}}},
        {"XFCE",
         "accessibility",
         {"XFCE"},
         {"xfce4-accessibility-settings"},
         LaunchCommand{"/usr/bin/xfce4-accessibility-settings", {}}},
        {"panel not installed", "accessibility", {"GNOME"}, {}, std::nullopt},
        {"unknown desktop", "accessibility", {"Sway"}, {"gnome-control-center"}, std::nullopt},
        {"screen capture has no panel on X11",
         "screen-capture",
         {"GNOME"},
         {"gnome-control-center"},
         std::nullopt},
        {"unknown anchor",
         "accessibility; rm -rf ~",
         {"GNOME"},
         {"gnome-control-center"},
         std::nullopt},
        {"anchor naming a program",
         "gnome-control-center",
         {"GNOME"},
         {"gnome-control-center"},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        launcherSetup.desktops = c.desktops;
        launcherSetup.installed = c.installed;
        manager_.reset();
        manager().openPrivacyPane(c.anchor);
        if (c.expected) {
            // Has to hold before at(0) is used; it also shows that one program was started and no
            // second one tried.
            ASSERT_EQ(launcher->started.size(), 1);
            EXPECT_EQ(launcher->started.at(0), *c.expected);
        } else {
            EXPECT_TRUE(launcher->started.isEmpty());
        }
    }
}

// A start that fails must leave the running instance alone, or the user would be left with none.
TEST_F(PermissionManagerTest, RelaunchQuitsOnlyOnceTheNewInstanceStarted) {
    PermissionManager& m = manager();
    m.relaunchApp();
    // The new process is given the number of the old one, so it can wait until that one has gone.
    ASSERT_EQ(launcher->started.size(), 1);
    EXPECT_EQ(launcher->started.at(0),
              (LaunchCommand{"/opt/klipta/bin/klipta-app", {"--wait-for-pid", "4242"}}));
    EXPECT_EQ(terminations, 0) << "termination goes through the event loop";
    // Lets the event loop run, so that the queued termination is carried out.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(terminations, 1);

    launcher->startSucceeds = false;
    m.relaunchApp();
    QCoreApplication::processEvents();
    // Two attempts but still one termination: the second start failed.
    EXPECT_EQ(launcher->started.size(), 2);
    EXPECT_EQ(terminations, 1);
}

// The flag is read when the manager is built, so it is set before the first call of manager().
TEST_F(PermissionManagerTest, RelaunchOutsideAnInstalledTreeDoesNothing) {
    runsFromBundle = false;
    manager().relaunchApp();
    QCoreApplication::processEvents();
    EXPECT_TRUE(launcher->started.isEmpty());
    EXPECT_EQ(terminations, 0);
}

// The path comes from the environment handed to the manager, not from the running test program.
TEST_F(PermissionManagerTest, RevealShowsTheExecutable) {
    manager().revealAppInFileManager();
    EXPECT_EQ(launcher->revealed, QStringList{"/opt/klipta/bin/klipta-app"});
}

// Scrolling comes first whatever the background, so an image with both options on gives scrolling.
// Fusion counts only with a background to fuse: with the style none it falls back to plain.
TEST(CapturePermissionPolicyTest, Capability) {
    using enum BackgroundStyle;
    struct Case {
        BackgroundStyle style;
        bool fusion;
        bool scrolling;
        CaptureCapability expected;
    };
    const Case cases[] = {
        {none, false, false, CaptureCapability::plain},
        {none, true, false, CaptureCapability::plain},
        {none, true, true, CaptureCapability::scrolling},
        {none, false, true, CaptureCapability::scrolling},
        {gradient, false, false, CaptureCapability::plain},
        {gradient, true, false, CaptureCapability::backgroundFusion},
        {solid, true, false, CaptureCapability::backgroundFusion},
        {image, true, false, CaptureCapability::backgroundFusion},
        {image, true, true, CaptureCapability::scrolling},
    };
    for (const Case& c : cases) {
        // The style is a scoped enumeration, which a stream does not print without the cast.
        SCOPED_TRACE(testing::Message() << int(c.style) << c.fusion << c.scrolling);
        EXPECT_EQ(CapturePermissionPolicy::capability(c.style, c.fusion, c.scrolling), c.expected);
    }
}

// Goes through all twelve combinations of three capabilities and two grants. Screen recording is
// asked for first, also when both are missing. Accessibility is asked for only once that is
// granted, and not at all for a plain capture.
TEST(CapturePermissionPolicyTest, MissingGuideReasonTruthTable) {
    using R = PermissionGuideReason;
    using C = CaptureCapability;
    struct Case {
        C capability;
        bool screen;
        bool access;
        std::optional<R> expected;
    };
    const Case cases[] = {
        {C::plain, false, false, R::screenRecordingRequired},
        {C::plain, false, true, R::screenRecordingRequired},
        {C::plain, true, false, std::nullopt},
        {C::plain, true, true, std::nullopt},
        {C::backgroundFusion, false, false, R::screenRecordingRequired},
        {C::backgroundFusion, false, true, R::screenRecordingRequired},
        {C::backgroundFusion, true, false, R::accessibilityForBackground},
        {C::backgroundFusion, true, true, std::nullopt},
        {C::scrolling, false, false, R::screenRecordingRequired},
        {C::scrolling, false, true, R::screenRecordingRequired},
        {C::scrolling, true, false, R::accessibilityForScrolling},
        {C::scrolling, true, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.capability) << c.screen << c.access);
        EXPECT_EQ(CapturePermissionPolicy::missingGuideReason(c.capability, c.screen, c.access),
                  c.expected);
    }
}

}  // namespace
}  // namespace klipta
