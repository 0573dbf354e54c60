/*
 * Checks how the application's root object wires its parts together when the platform underneath
 * is replaced by fakes. FakePlatform is handed to each AppDelegate and supplies its services, with
 * no screen service among them, and it leaves the fixture a raw pointer to the key grabber it
 * made. The tests launch a delegate, press keys through that pointer, and read the outcome from
 * the registry, the coordinator and the shared accessors. The temporary home and environment
 * overrides are fixture members, so they are in place before a test body builds its delegate.
 */
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "CoordinatorFakes.h"
#include "FakeDesktopFocus.h"
#include "core/Animations.h"
#include "core/CapturePreferences.h"
#include "core/PermissionManager.h"
#include "core/SharedInstance.h"
#include "platform/FakeFolderWatcher.h"
#include "platform/FakeGlobalInputMonitor.h"
#include "platform/HotKeyRegistry.h"
#include "shell/AppCoordinator.h"
#include "shell/AppDelegate.h"
#include "shell/AppWindowLifecycle.h"
#include "shell/PlatformFactory.h"
#include "shell/QuietErrorBannerController.h"
#include "support/FakeKeyGrabber.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

// The desktop of a unit test: no X server, a keyboard the test presses.
class FakePlatform final : public PlatformFactory {
public:
    explicit FakePlatform(test::FakeKeyGrabber** grabber) : grabber_(grabber) {}

    // With no service here, the delegate's screen() and captureEngine() are both null, which the
    // last test asserts.
    std::shared_ptr<ScreenService> makeScreenService() override { return nullptr; }
    std::unique_ptr<KeyGrabber> makeKeyGrabber() override {
        auto grabber = std::make_unique<test::FakeKeyGrabber>();
        *grabber_ = grabber.get();
        // Ownership leaves with the return, so the pointer stored above is good only while the new
        // owner keeps the grabber alive.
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
    // Address of the fixture's pointer, not owned; it must still exist when makeKeyGrabber()
    // writes through it.
    test::FakeKeyGrabber** grabber_;
};

class AppDelegateTest : public ::testing::Test {
protected:
    AppDelegateTest() { animations::setEnabled(false); }
    // Runs after the test body's local delegate is gone, so no delegate sees animations come back
    // on.
    ~AppDelegateTest() override { animations::setEnabled(true); }

    std::unique_ptr<AppDelegate> makeDelegate() {
        return std::make_unique<AppDelegate>(std::make_unique<FakePlatform>(&grabber));
    }

    // Declared before the overrides because their initialisers read home.path(); reverse
    // destruction also undoes them before the directory is removed.
    QTemporaryDir home;
    test::ScopedEnv config{"XDG_CONFIG_HOME", (home.path() + "/config").toUtf8()};
    test::ScopedEnv data{"XDG_DATA_HOME", (home.path() + "/data").toUtf8()};
    test::ScopedEnv noAgent{"KLIPTA_DISABLE_AGENT_IPC", "1"};
    // Null until a delegate's platform is asked for a key grabber.
    test::FakeKeyGrabber* grabber = nullptr;
};

// Every owner of system-wide keys registers through the root's one registry:
// when the overlay (or the cover, or the scrolling capture) takes a key that
// is also a global shortcut and lets it go again, the shortcut still works.
TEST_F(AppDelegateTest, TheShortcutsAndEveryOtherOwnerShareTheOneRegistry) {
    const auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    ASSERT_NE(grabber, nullptr);
    EXPECT_EQ(&delegate->hotKeyRegistry().grabber(), grabber);
    ASSERT_EQ(grabber->grabbed.size(), 6) << "the six default shortcuts";

    // A default shortcut is used because launching has already grabbed it, so the registration
    // below is a second one for the same combination.
    const HotKeyShortcut region = CapturePreferences::defaultRegionShortcut();
    const KeyCombination combination{region.keyCode, region.carbonModifiers};
    HotKeyRegistry& registry = delegate->hotKeyRegistry();
    const HotKeyRegistration overlayKey =
        registry.registerHotKey(combination, {fourCharCode("KLES"), 7});
    ASSERT_TRUE(overlayKey.isRegistered());
    registry.unregisterHotKey(overlayKey.handle);
    // Dropping the grab on the first unregister would fail here, since the shortcut's own
    // registration remains.
    EXPECT_TRUE(grabber->grabbed.contains(combination));

    // A held grab does not prove delivery, so the press must also reach the coordinator and move
    // it to selecting.
    grabber->press(combination);
    EXPECT_EQ(delegate->coordinator()->phase(), AppCoordinator::Phase::selecting);
}

TEST_F(AppDelegateTest, SharedAccessorsAreViewsOfTheRootsObjectsWhileItLives) {
    {
        // The inner scope destroys the delegate before the null checks that follow it.
        const auto delegate = makeDelegate();
        EXPECT_EQ(&CapturePreferences::shared(), &delegate->preferences());
        EXPECT_EQ(&PermissionManager::shared(), &delegate->permissions());
        EXPECT_EQ(&QuietErrorBannerController::shared(), &delegate->banner());
        EXPECT_EQ(&AppWindowLifecycle::shared(), &delegate->lifecycle());
    }
    EXPECT_EQ(SharedInstance<CapturePreferences>::get(), nullptr);
    EXPECT_EQ(SharedInstance<PermissionManager>::get(), nullptr);
    EXPECT_EQ(SharedInstance<QuietErrorBannerController>::get(), nullptr);
    EXPECT_EQ(AppWindowLifecycle::sharedIfInstalled(), nullptr);
}

// Without an X server the application still starts: nothing can be
// captured, and saying so is the capture road's job, not a crash.
TEST_F(AppDelegateTest, WithoutAScreenTheCoordinatorStillStarts) {
    const auto delegate = makeDelegate();
    EXPECT_EQ(delegate->screen(), nullptr);
    EXPECT_EQ(delegate->captureEngine(), nullptr);
    delegate->applicationDidFinishLaunching();
    ASSERT_NE(delegate->coordinator(), nullptr);
    EXPECT_EQ(delegate->coordinator()->phase(), AppCoordinator::Phase::idle);
    // Terminating marks the coordinator but does not destroy it, so it can still be queried.
    delegate->applicationWillTerminate();
    EXPECT_TRUE(delegate->coordinator()->isTerminating());
}

}  // namespace
}  // namespace klipta
