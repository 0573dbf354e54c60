#include <optional>
#include <thread>

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QScopeGuard>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "CoordinatorFakes.h"
#include "FakeDesktopFocus.h"
#include "core/Animations.h"
#include "core/CapturePreferences.h"
#include "core/GlobalHotKeys.h"
#include "core/JsonSettingsFile.h"
#include "core/PermissionManager.h"
#include "core/WelcomeState.h"
#include "platform/Concurrency.h"
#include "platform/DesktopMotion.h"
#include "platform/FakeFolderWatcher.h"
#include "platform/FakeGlobalInputMonitor.h"
#include "platform/FakeScreenService.h"
#include "platform/HotKeyRegistry.h"
#include "settings/LabsSettingsPage.h"
#include "settings/SettingsForm.h"
#include "shell/AppCoordinator.h"
#include "shell/AppWindowLifecycle.h"
#include "shell/Application.h"
#include "shell/PlatformFactory.h"
#include "shell/QuietErrorBannerController.h"
#include "smartselection/model/ModelChecks.h"
#include "smartselection/model/ModelFiles.h"
#include "support/FakeKeyGrabber.h"
#include "support/TempDir.h"
#include "ui/ColorTokens.h"
#include "ui/PermissionRows.h"
#include "ui/StatusMessageLabel.h"

namespace klipta {
namespace {

// The desktop's animation switch, turned by the test.
class FakeDesktopMotion final : public DesktopMotion {
public:
    using DesktopMotion::setAnimationsEnabled;
};

// The desktop of a unit test: no X server, a keyboard the test presses.
class FakePlatform final : public PlatformFactory {
public:
    explicit FakePlatform(test::FakeKeyGrabber** grabber, FakeDesktopMotion** motion = nullptr,
                          std::shared_ptr<ScreenService> screen = nullptr)
        : grabber_(grabber), motion_(motion), screen_(std::move(screen)) {}

    std::unique_ptr<DesktopMotion> makeDesktopMotion() override {
        if (motion_ == nullptr) {
            return nullptr;
        }
        auto motion = std::make_unique<FakeDesktopMotion>();
        *motion_ = motion.get();
        return motion;
    }

    std::shared_ptr<ScreenService> makeScreenService() override { return screen_; }
    std::unique_ptr<KeyGrabber> makeKeyGrabber() override {
        auto grabber = std::make_unique<test::FakeKeyGrabber>();
        *grabber_ = grabber.get();
        return grabber;
    }
    std::unique_ptr<PermissionProbes> makePermissionProbes() override {
        return std::make_unique<test::FakeProbes>();
    }
    std::unique_ptr<DesktopLauncher> makeDesktopLauncher() override {
        return std::make_unique<test::FakeLauncher>();
    }
    std::unique_ptr<DesktopFocus> makeDesktopFocus() override {
        return std::make_unique<test::FakeDesktopFocus>();
    }
    std::unique_ptr<GlobalInputMonitor> makeGlobalInputMonitor() override {
        return std::make_unique<FakeGlobalInputMonitor>();
    }
    std::unique_ptr<FolderWatcher> makeFolderWatcher() override {
        return std::make_unique<FakeFolderWatcher>();
    }

private:
    test::FakeKeyGrabber** grabber_;
    FakeDesktopMotion** motion_;
    std::shared_ptr<ScreenService> screen_;
};

class ApplicationTest : public ::testing::Test {
protected:
    ApplicationTest() { animations::setEnabled(false); }
    ~ApplicationTest() override { animations::setEnabled(true); }

    std::unique_ptr<Application> makeDelegate() {
        return std::make_unique<Application>(std::make_unique<FakePlatform>(&grabber));
    }

    QTemporaryDir home;
    test::ScopedEnv config{"XDG_CONFIG_HOME", (home.path() + "/config").toUtf8()};
    test::ScopedEnv data{"XDG_DATA_HOME", (home.path() + "/data").toUtf8()};
    test::ScopedEnv cache{"XDG_CACHE_HOME", (home.path() + "/cache").toUtf8()};
    test::ScopedEnv noAgent{"KLIPTA_DISABLE_AGENT_IPC", "1"};
    test::FakeKeyGrabber* grabber = nullptr;
};

// Every owner of system-wide keys registers through the root's one registry:
// when the overlay (or the cover, or the scrolling capture) takes a key that
// is also a global shortcut and lets it go again, the shortcut still works.
TEST_F(ApplicationTest, TheShortcutsAndEveryOtherOwnerShareTheOneRegistry) {
    const auto delegate = makeDelegate();
    delegate->start();
    ASSERT_NE(grabber, nullptr);
    EXPECT_EQ(&delegate->hotKeyRegistry().grabber(), grabber);
    ASSERT_EQ(grabber->grabbed.size(), 6) << "the six default shortcuts";

    const HotKeyShortcut region = CapturePreferences::defaultRegionShortcut();
    const KeyCombination combination{region.keyCode, region.modifiers};
    HotKeyRegistry& registry = delegate->hotKeyRegistry();
    const HotKeyRegistration overlayKey =
        registry.registerHotKey(combination, {fourCharCode("KLES"), 7});
    ASSERT_TRUE(overlayKey.isRegistered());
    registry.unregisterHotKey(overlayKey.handle);
    EXPECT_TRUE(grabber->grabbed.contains(combination));

    grabber->press(combination);
    EXPECT_EQ(delegate->coordinator()->phase(), AppCoordinator::Phase::selecting);
}

// The reduce-motion switch is the desktop's current wish, not the one it had
// at launch: every change of the desktop's animation setting reaches it.
TEST_F(ApplicationTest, ReduceMotionFollowsTheDesktop) {
    FakeDesktopMotion* motion = nullptr;
    const auto delegate =
        std::make_unique<Application>(std::make_unique<FakePlatform>(&grabber, &motion));
    delegate->start();
    ASSERT_NE(motion, nullptr);
    EXPECT_FALSE(appearance::reduceMotion()) << "the desktop says nothing";
    const std::pair<std::optional<bool>, bool> changes[] = {
        {false, true}, {true, false}, {false, true}, {std::nullopt, false}};
    for (const auto& [animations, reduce] : changes) {
        motion->setAnimationsEnabled(animations);
        EXPECT_EQ(appearance::reduceMotion(), reduce) << animations.value_or(-1);
    }
}

// A shortcut recorder that holds a pause when the settings window closes:
// the pause goes with the window and the shortcuts are grabbed again.
TEST_F(ApplicationTest, ClosingTheSettingsEndsARecordersPause) {
    const auto delegate = makeDelegate();
    delegate->start();
    AppCoordinator* coordinator = delegate->coordinator();
    ASSERT_NE(coordinator, nullptr);
    ASSERT_EQ(grabber->grabbed.size(), 6);

    coordinator->showSettings(std::nullopt);
    ASSERT_NE(coordinator->settingsWindow(), nullptr);
    GlobalHotKeys* hotKeys = coordinator->globalHotKeys();
    ASSERT_NE(hotKeys, nullptr);
    const QUuid first = hotKeys->beginPause();
    hotKeys->beginPause();
    EXPECT_TRUE(grabber->grabbed.isEmpty()) << "paused while recording";

    coordinator->settingsWindow()->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(hotKeys->isPaused());
    EXPECT_EQ(grabber->grabbed.size(), 6) << "every shortcut is back";
    // A late end of a pause that was dropped changes nothing.
    hotKeys->endPause(first);
    EXPECT_EQ(grabber->grabbed.size(), 6);

    // Closing the window without a pause leaves the grabs as they are.
    coordinator->showSettings(std::nullopt);
    const qsizetype calls = grabber->calls.size();
    coordinator->settingsWindow()->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(grabber->calls.size(), calls);
}

// A killed run's temporary files are removed from the screenshot folders at
// launch; a young one (a write that may still be ending) and the user's own
// files stay.
TEST_F(ApplicationTest, LaunchRemovesLeftoverTemporaryFilesOfKilledRuns) {
    const auto delegate = makeDelegate();
    const QString save = home.path() + QStringLiteral("/shots");
    delegate->preferences().setSaveDirectoryPath(save);
    const auto make = [](const QString& path, std::chrono::seconds age) {
        test::writeFile(path, "x");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-age.count()),
                                     QFileDevice::FileModificationTime));
    };
    const QStringList removed{save + QStringLiteral("/.klipta-a1B2c3"),
                              save + QStringLiteral("/agents/.klipta-Zz9900")};
    const QStringList kept{save + QStringLiteral("/.klipta-young1"),
                           save + QStringLiteral("/Klipta-2026-01-01-120000.png"),
                           home.path() + QStringLiteral("/.klipta-other1")};
    for (const QString& path : removed) {
        make(path, std::chrono::hours(1));
    }
    make(kept[0], std::chrono::seconds(0));
    make(kept[1], std::chrono::hours(1));
    make(kept[2], std::chrono::hours(1));

    delegate->start();
    pools::io().waitForDone();
    for (const QString& path : removed) {
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    }
    for (const QString& path : kept) {
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    }
}

// A model check may wait a minute for a probe that hangs, and the process
// waits for its pools as it ends: quitting ends the probe, so the check
// returns at once and the application does not linger.
TEST_F(ApplicationTest, QuittingEndsAModelProbeStillRunning) {
    const QString script = home.path() + QStringLiteral("/probe.sh");
    const QString started = home.path() + QStringLiteral("/probe-started");
    test::writeFile(script, "#!/bin/sh\ntouch " + QFile::encodeName(started) + "\nsleep 20\n");
    ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner));
    smartselection::model::setProbeExecutable(script);
    const auto restore = qScopeGuard([] {
        smartselection::model::allowChecks();
        smartselection::model::setProbeExecutable(QString());
    });
    const auto delegate = makeDelegate();
    delegate->start();

    smartselection::model::ModelFiles files;
    files.description = "{}";
    files.network = "network";
    std::optional<QString> failure;
    std::thread checking([&] {
        try {
            smartselection::model::checkModel(home.path() + QStringLiteral("/model"), files);
        } catch (const CaptureError& error) {
            failure = error.message();
        }
    });
    const bool probing = QTest::qWaitFor([&] { return QFile::exists(started); }, 10000);
    delegate->shutDown();
    checking.join();
    ASSERT_TRUE(probing);
    EXPECT_EQ(failure, QStringLiteral("Klipta 正在退出，未检查本地语义模型。"));
}

// Qt closes every window when the application quits, before it says it is
// quitting: the welcome window closed that way is not the user's closing,
// so the welcome comes back at the next launch. Quitting runs the event loop
// as the application does, through the menu's quit row and through Ctrl+Q
// in the welcome window.
TEST_F(ApplicationTest, QuittingWithTheWelcomeOpenKeepsItForTheNextLaunch) {
    for (const bool byKey : {false, true}) {
        QFile::remove(JsonSettingsFile::defaultFilePath());  // a first launch
        const auto delegate = makeDelegate();
        delegate->start();
        AppCoordinator* coordinator = delegate->coordinator();
        coordinator->showWelcome();
        ASSERT_TRUE(coordinator->welcomeWindow()->isVisible());
        ASSERT_EQ(coordinator->welcomeState().progress(), WelcomeState::Progress::inProgress);

        QTimer::singleShot(0, coordinator, [coordinator, byKey] {
            if (byKey) {
                QTest::keyClick(coordinator->welcomeWindow(), Qt::Key_Q, Qt::ControlModifier);
            } else {
                coordinator->statusBar()->trigger(StatusMenuAction::quit);
            }
        });
        // A quit that never comes fails the test instead of hanging it.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        guard.start(10000);
        ASSERT_EQ(QCoreApplication::exec(), 0)
            << (byKey ? "Ctrl+Q" : "the menu") << " did not quit";
        EXPECT_FALSE(coordinator->welcomeWindow()->isVisible());
        EXPECT_EQ(coordinator->welcomeState().progress(), WelcomeState::Progress::inProgress);
        EXPECT_EQ(JsonSettingsFile(JsonSettingsFile::defaultFilePath())
                      .stringValue(WelcomeState::kDefaultsKey)
                      .value_or(QString()),
                  QStringLiteral("inProgress"));
    }
}

// Without an X server the application still starts: nothing can be
// captured, and saying so is the capture road's job, not a crash.
TEST_F(ApplicationTest, WithoutAScreenTheCoordinatorStillStarts) {
    const auto delegate = makeDelegate();
    EXPECT_EQ(delegate->screen(), nullptr);
    EXPECT_EQ(delegate->captureEngine(), nullptr);
    delegate->start();
    ASSERT_NE(delegate->coordinator(), nullptr);
    EXPECT_EQ(delegate->coordinator()->phase(), AppCoordinator::Phase::idle);
    delegate->shutDown();
    EXPECT_TRUE(delegate->coordinator()->isTerminating());
}

// The Labs page shows whether the application's agent server listens, not
// only how its switch stands: kept off by the environment, the socket is
// not ready and a note says why.
TEST_F(ApplicationTest, TheLabsPageShowsWhetherTheAgentServerListens) {
    test::ScopedEnv socket{"KLIPTA_SOCKET", (home.path() + "/agent.sock").toUtf8()};
    for (const bool keptOff : {true, false}) {
        SCOPED_TRACE(keptOff ? "kept off" : "listening");
        test::ScopedEnv disable{"KLIPTA_DISABLE_AGENT_IPC", keptOff ? "1" : "0"};
        auto screen = std::make_shared<FakeScreenService>();
        screen->addDisplay({1, QRectF(0, 0, 320, 200), 1, true}, Qt::cyan);
        const auto delegate = std::make_unique<Application>(
            std::make_unique<FakePlatform>(&grabber, nullptr, screen));
        delegate->start();
        AppCoordinator* coordinator = delegate->coordinator();
        ASSERT_NE(coordinator, nullptr);
        coordinator->showSettings(SettingsSection::labs);
        LabsSettingsPage* page = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                page = coordinator->settingsWindow() != nullptr
                           ? coordinator->settingsWindow()->findChild<LabsSettingsPage*>()
                           : nullptr;
                return page != nullptr;
            },
            10000));
        EXPECT_TRUE(page->agentSwitch()->isChecked());
        EXPECT_EQ(page->pathText(2)->path(), home.path() + "/agent.sock");
        EXPECT_EQ(page->pathReady(2), !keptOff);
        EXPECT_EQ(page->serviceNote()->isVisibleTo(page), keptOff);
        delegate->shutDown();
    }
}

// Counts the events a theme change sends a widget, and the window colour of
// each paint.
class StyleEventCounter final : public QObject {
public:
    int styleChanges = 0;
    int paletteChanges = 0;
    QList<QColor> paints;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        styleChanges += event->type() == QEvent::StyleChange ? 1 : 0;
        paletteChanges += event->type() == QEvent::PaletteChange ? 1 : 0;
        if (event->type() == QEvent::Paint) {
            paints << static_cast<QWidget*>(watched)->palette().color(QPalette::Window);
        }
        return false;
    }
};

// A theme change reaches every window in the colours of the new theme, an
// open one at once and a hidden one when it is shown; light and dark share
// one style, so switching between them changes only the palette and no
// widget is polished again.
TEST(ApplyAppThemeTest, EveryWindowTakesTheNewColoursAndLightAndDarkKeepTheStyle) {
    const QColor darkWindow(45, 45, 48);
    QWidget shown;
    auto* shownLabel = new QLabel(QStringLiteral("设置"), &shown);
    (new QVBoxLayout(&shown))->addWidget(shownLabel);
    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    QWidget hidden;
    auto* hiddenLabel = new QLabel(QStringLiteral("欢迎"), &hidden);

    applyAppTheme(AppTheme::light);
    QStyle* const lightStyle = QApplication::style();
    StyleEventCounter counter;
    for (QWidget* widget :
         {static_cast<QWidget*>(shownLabel), static_cast<QWidget*>(hiddenLabel)}) {
        widget->installEventFilter(&counter);
    }

    // The new palette reaches the open window on a later turn of the event
    // loop.
    const auto windowColourIs = [&](const QColor& colour) {
        return QTest::qWaitFor(
            [&] { return shownLabel->palette().color(QPalette::Window) == colour; });
    };
    const QColor lightWindow = QApplication::style()->standardPalette().color(QPalette::Window);
    ASSERT_TRUE(windowColourIs(lightWindow));
    QCoreApplication::sendPostedEvents();
    counter.paints.clear();
    applyAppTheme(AppTheme::dark);
    EXPECT_TRUE(windowColourIs(darkWindow));
    // The open window is painted again in the dark palette, and only in it:
    // no frame mixes the dark scheme's own colours into the light palette.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !counter.paints.isEmpty(); }));
    EXPECT_EQ(counter.paints.count(darkWindow), counter.paints.size());
    EXPECT_EQ(appearance::colorScheme(shownLabel), ColorScheme::dark);
    EXPECT_EQ(QApplication::style(), lightStyle);
    EXPECT_EQ(counter.styleChanges, 0);
    EXPECT_GE(counter.paletteChanges, 1);

    applyAppTheme(AppTheme::light);
    EXPECT_TRUE(windowColourIs(lightWindow));
    hidden.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&hidden));
    EXPECT_EQ(hiddenLabel->palette().color(QPalette::Window), lightWindow);
    EXPECT_EQ(appearance::colorScheme(hiddenLabel), ColorScheme::light);
    EXPECT_EQ(counter.styleChanges, 0);

    // A window made after the change is born in the theme.
    applyAppTheme(AppTheme::dark);
    ASSERT_TRUE(windowColourIs(darkWindow));
    QLabel later(QStringLiteral("稍后"));
    EXPECT_EQ(later.palette().color(QPalette::Window), darkWindow);
    applyAppTheme(AppTheme::automatic);
}

}  // namespace
}  // namespace klipta
