/*
 * Wires up the models and desktop answers a settings window needs, so that a test can drive the
 * window and read what came of it from plain fields. The constructor builds each model on those
 * before it, and makeView() hands them to a new SettingsViews together with callbacks that read
 * from and log into the fixture. Ownership of the fakes is moved out, and raw pointers to them
 * stay here so that a test can change their answers later. pagePreparation is copied by makeView()
 * and has to be set before it.
 */
#pragma once

// The settings window over real models (settings in memory, the global
// shortcuts on an in-memory keyboard, the grants from fake probes) and a
// desktop whose dialogs answer what the test says.

#include <memory>
#include <optional>

#include <QStringList>
#include <QTemporaryDir>

#include "core/BackgroundImageStorage.h"
#include "core/CapturePreferences.h"
#include "core/GlobalHotKeys.h"
#include "core/PermissionManager.h"
#include "core/SettingsStore.h"
#include "platform/HotKeyRegistry.h"
#include "settings/SettingsView.h"
#include "settings/SettingsViewState.h"
#include "settings/SettingsViews.h"
#include "support/FakeKeyGrabber.h"

namespace klipta::test {

// Screen access and AT-SPI can be switched and start as granted. After changing a flag the tests
// call refresh() on the PermissionManager, so that the pages learn of it.
class SettingsFakeProbes final : public PermissionProbes {
public:
    bool screen = true;
    bool accessibility = true;
    DisplayServer displayServer() override { return DisplayServer::X11; }
    bool canReadRootWindow() override { return screen; }
    bool hasXTest() override { return true; }
    AtSpiState atSpiState() override {
        return accessibility ? AtSpiState::enabled : AtSpiState::disabled;
    }
    AtSpiState enableAtSpi() override {
        accessibility = true;
        return AtSpiState::enabled;
    }
};

// Starts nothing: no executable is found, and startDetached() reports success without running the
// command.
class SettingsFakeLauncher final : public DesktopLauncher {
public:
    QString findExecutable(const QString&) const override { return QString(); }
    QStringList currentDesktops() const override { return {}; }
    bool startDetached(const LaunchCommand&) override { return true; }
    void revealInFileManager(const QString&) override {}
};

// Holds the login entry as one status value. A non-empty failure makes register and unregister
// return that text and leave the status as it was, yet the call is still logged.
class FakeAutostartEntry final : public AutostartEntry {
public:
    AutostartStatus current = AutostartStatus::notRegistered;
    // What a register call leads to.
    AutostartStatus afterRegister = AutostartStatus::enabled;
    QString failure;
    int statusReads = 0;
    QStringList calls;

    AutostartStatus status() const override {
        // status() is const in the interface, so the counter is raised through a cast. makeView()
        // creates the entry non-const, which keeps that write defined.
        ++const_cast<FakeAutostartEntry*>(this)->statusReads;
        return current;
    }
    QString registerItem() override {
        calls << QStringLiteral("register");
        if (failure.isEmpty()) {
            current = afterRegister;
        }
        return failure;
    }
    QString unregisterItem() override {
        calls << QStringLiteral("unregister");
        if (failure.isEmpty()) {
            current = AutostartStatus::notRegistered;
        }
        return failure;
    }
};

struct SettingsFixture {
    SettingsFixture() {
        preferences = std::make_unique<CapturePreferences>(
            defaults, std::make_shared<BackgroundImageStorage>(dataDir.path() + "/Backgrounds"));
        PermissionManager::Environment environment;
        auto fakeProbes = std::make_unique<SettingsFakeProbes>();
        // The raw pointer is taken before the move, which leaves fakeProbes null; the keyboard
        // pointer below is taken the same way.
        probes = fakeProbes.get();
        environment.probes = std::move(fakeProbes);
        environment.launcher = std::make_unique<SettingsFakeLauncher>();
        environment.executablePath = QStringLiteral("/opt/klipta/bin/klipta-app");
        permissions = std::make_unique<PermissionManager>(std::move(environment));
        auto grabber = std::make_unique<FakeKeyGrabber>();
        keyboard = grabber.get();
        registry = std::make_unique<HotKeyRegistry>(std::move(grabber));
        hotKeys = std::make_unique<GlobalHotKeys>(*preferences, *registry);
    }

    // A settings view as the shell builds it.
    SettingsView* makeView() {
        // The callbacks read the fixture's fields when called, so chosenFolder and chosenImages
        // can change between two clicks.
        SettingsViews::Environment environment;
        environment.desktop.chooseFolder = [this](QWidget*, const QString& start) {
            folderPanelStarts << start;
            return chosenFolder;
        };
        environment.desktop.chooseImages = [this](QWidget*) { return chosenImages; };
        environment.desktop.revealFolder = [this](const QString& folder) { revealed << folder; };
        environment.pagePreparation = pagePreparation;
        environment.makeAutostartEntry = [this] {
            auto item = std::make_unique<FakeAutostartEntry>();
            item->current = initialLoginStatus;
            autostartEntry = item.get();
            return item;
        };
        views = std::make_unique<SettingsViews>(std::move(environment));
        SettingsViewContext context;
        context.preferences = preferences.get();
        context.permissions = permissions.get();
        context.hotKeys = hotKeys.get();
        context.navigation = &navigation;
        context.bundledCLIPath = dataDir.path() + "/bundle/klipta";
        context.bundledSkillPath = dataDir.path() + "/bundle/SKILL.md";
        context.cliDestinationPath = dataDir.path() + "/home/.local/bin/klipta";
        context.skillDestinationPath = dataDir.path() + "/home/.agents/skills/klipta/SKILL.md";
        // The cast is unchecked and relies on makeSettingsView() returning a SettingsView.
        return static_cast<SettingsView*>(views->makeSettingsView(context));
    }

    // Members are destroyed in reverse order: the views first, then the hot keys, and only later
    // the registry and preferences they were built on. Keep this order.
    QTemporaryDir dataDir;
    MemorySettingsStore defaults;
    std::unique_ptr<CapturePreferences> preferences;
    SettingsFakeProbes* probes = nullptr;
    std::unique_ptr<PermissionManager> permissions;
    FakeKeyGrabber* keyboard = nullptr;
    std::unique_ptr<HotKeyRegistry> registry;
    std::unique_ptr<GlobalHotKeys> hotKeys;
    SettingsNavigation navigation;
    std::unique_ptr<SettingsViews> views;

    // Immediate: a page is there as soon as its section is selected.
    SettingsView::PagePreparation pagePreparation = SettingsView::PagePreparation::immediate;
    AutostartStatus initialLoginStatus = AutostartStatus::notRegistered;
    // Null until the factory in makeView() has run; the entry itself belongs to whoever asked for
    // it.
    FakeAutostartEntry* autostartEntry = nullptr;
    // No value stands for a cancelled folder panel.
    std::optional<QString> chosenFolder;
    QStringList folderPanelStarts;
    QStringList chosenImages;
    QStringList revealed;
};

}  // namespace klipta::test
