/*
 * Builds the application's settings, welcome and permission-guide widgets and supplies the desktop
 * services the settings pages call. For the settings view, a holder object first takes the
 * autostart entry and the tool installer, a state object is built on top of them, and both are
 * passed with the inputs in a context that the page builders read. The holder is then parented to
 * the finished view, so the shared objects go away with it. The welcome and guide views need none
 * of this and are created directly from the managers passed in.
 */
#include "settings/SettingsViews.h"

#include <QDir>
#include <QFileDialog>
#include <QImageReader>
#include <QLabel>
#include <QVBoxLayout>

#include "agent/AgentToolInstaller.h"
#include "core/CapturePreferences.h"
#include "platform/DesktopLauncher.h"
#include "settings/AppearanceSettingsPage.h"
#include "settings/GeneralSettingsPage.h"
#include "settings/LabsSettingsPage.h"
#include "settings/PermissionGuideView.h"
#include "settings/PermissionsSettingsPage.h"
#include "settings/SettingsViewState.h"
#include "settings/ShortcutsSettingsPage.h"
#include "settings/WelcomeView.h"

namespace klipta {

namespace {

// Holds what one settings view's pages share, for the life of the view.
class SettingsViewHolder final : public QObject {
public:
    SettingsViewHolder(std::unique_ptr<AutostartEntry> autostartEntry,
                       std::unique_ptr<AgentToolInstaller> installer, QObject* parent)
        : QObject(parent),
          autostartEntry_(std::move(autostartEntry)),
          installer_(std::move(installer)) {}
    AutostartEntry* autostartEntry() const { return autostartEntry_.get(); }
    AgentToolInstaller* installer() const { return installer_.get(); }

private:
    std::unique_ptr<AutostartEntry> autostartEntry_;
    std::unique_ptr<AgentToolInstaller> installer_;
};

// The agent tools as installed, and the agents' folder in the preferences. The
// installer is a copy: its reads run on workers and may outlive the view.
class InstalledAgentTools final : public AgentSettingsReader {
public:
    InstalledAgentTools(AgentToolInstaller installer, const CapturePreferences* preferences)
        : installer_(std::move(installer)), preferences_(preferences) {}

    AgentToolInstallStatus installStatus() const override { return installer_.status(); }
    // Asks the preferences at each call instead of keeping the path; empty without preferences.
    // They are held by raw pointer and must outlive this reader.
    QString screenshotFolder() const override {
        return preferences_ != nullptr ? preferences_->resolvedAgentSaveDirectory() : QString();
    }

private:
    const AgentToolInstaller installer_;
    const CapturePreferences* preferences_;
};

QLabel* wrappedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Takes the context without using it, so that it has the signature of a page builder.
QWidget* pendingPage(SettingsPageContext&) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(wrappedLabel(QStringLiteral("此页面尚未完成。"), page));
    return page;
}

}  // namespace

SettingsDesktop SettingsDesktop::system() {
    SettingsDesktop desktop;
    desktop.chooseFolder = [](QWidget* parent, const QString& start) -> std::optional<QString> {
        const QString folder = QFileDialog::getExistingDirectory(parent, QString(), start);
        // The dialog returns an empty string when it is cancelled; callers get nullopt and need
        // not treat an empty path specially.
        if (folder.isEmpty()) {
            return std::nullopt;
        }
        return folder;
    };
    desktop.chooseImages = [](QWidget* parent) {
        // The name filter comes from the formats Qt can decode here, so the dialog offers no file
        // type without a reader: png and jpg give "图片 (*.png *.jpg)". A cancelled dialog yields an
        // empty list.
        QStringList patterns;
        for (const QByteArray& format : QImageReader::supportedImageFormats()) {
            patterns << QStringLiteral("*.") + QString::fromLatin1(format);
        }
        return QFileDialog::getOpenFileNames(
            parent, QString(), QString(),
            QStringLiteral("图片 (%1)").arg(patterns.join(QLatin1Char(' '))));
    };
    // The file manager selects the folder in its parent; without one, the
    // folder itself opens. The answer comes back on the event loop: a file
    // manager that is slow to start holds up nothing.
    desktop.revealFolder = [launcher = std::make_shared<SystemDesktopLauncher>()](
                               const QString& folder) { launcher->revealInFileManager(folder); };
    return desktop;
}

SettingsViews::Environment SettingsViews::Environment::system() {
    Environment environment;
    environment.desktop = SettingsDesktop::system();
    // A factory, not an entry: makeSettingsView() calls it once per view, so each holder owns an
    // entry of its own.
    environment.makeAutostartEntry = [] {
        return std::make_unique<XdgAutostartEntry>(XdgAutostartEntry::forCurrentProcess());
    };
    environment.pagePreparation = SettingsView::PagePreparation::sliced;
    return environment;
}

SettingsViews::SettingsViews(Environment environment) : environment_(std::move(environment)) {
}

SettingsView::PageBuilders SettingsViews::pageBuilders() {
    const auto general = [](SettingsPageContext& context) -> QWidget* {
        return new GeneralSettingsPage(context);
    };
    const auto permissions = [](SettingsPageContext& context) -> QWidget* {
        // The page's constructor takes the permission manager by reference, so a null one must be
        // turned away before the dereference.
        if (context.inputs.permissions == nullptr) {
            return pendingPage(context);
        }
        auto* page =
            new PermissionsSettingsPage(*context.inputs.permissions,
                                        context.state->showDiagnostics(), displayserver::current());
        // The page receives the state's value once, at construction; this connection carries later
        // changes back. With the state as receiver, it ends when the state is destroyed.
        QObject::connect(page, &PermissionsSettingsPage::showDiagnosticsChanged, context.state,
                         &SettingsViewState::setShowDiagnostics);
        return page;
    };
    const auto labs = [](SettingsPageContext& context) -> QWidget* {
        auto* page = new LabsSettingsPage(context);
        // The trial request is forwarded as a signal of the window content; a context without a
        // view builds the page with the request left unconnected.
        if (context.view != nullptr) {
            QObject::connect(page, &LabsSettingsPage::smartSelectionTrialRequested, context.view,
                             &SettingsWindowContent::smartSelectionRequested);
        }
        return page;
    };
    const auto shortcuts = [](SettingsPageContext& context) -> QWidget* {
        return new ShortcutsSettingsPage(context);
    };
    const auto appearance = [](SettingsPageContext& context) -> QWidget* {
        return new AppearanceSettingsPage(context);
    };
    // The position decides the section: swapping two entries would put a page under another
    // sidebar item.
    return {general, shortcuts, appearance, permissions, labs};
}

SettingsWindowContent* SettingsViews::makeSettingsView(const SettingsViewContext& inputs) {
    auto installer = std::make_unique<AgentToolInstaller>(
        inputs.bundledCLIPath, inputs.bundledSkillPath, inputs.cliDestinationPath,
        inputs.skillDestinationPath);
    // The holder has to exist before the view, since the state and the context point into it, so
    // it starts without a parent.
    auto* holder = new SettingsViewHolder(
        environment_.makeAutostartEntry ? environment_.makeAutostartEntry() : nullptr,
        std::move(installer), nullptr);

    auto* state = new SettingsViewState(
        holder->autostartEntry(),
        std::make_shared<InstalledAgentTools>(*holder->installer(), inputs.preferences), holder);

    SettingsPageContext context;
    context.inputs = inputs;
    context.state = state;
    // Points into this factory's environment, so the SettingsViews must outlive the views it
    // makes.
    context.desktop = &environment_.desktop;
    context.agentToolInstaller = holder->installer();
    auto* view = new SettingsView(std::move(context), pageBuilders(), environment_.pagePreparation);
    holder->setParent(view);
    return view;
}

WelcomeWindowContent* SettingsViews::makeWelcomeView(PermissionManager* permissions,
                                                     CapturePreferences* preferences) {
    // Both pointers are dereferenced and must not be null. The view gets no parent here; the
    // caller takes charge of it.
    return new WelcomeView(*permissions, *preferences);
}

PermissionGuideWindowContent* SettingsViews::makePermissionGuideView(PermissionManager* permissions,
                                                                     PermissionGuideReason reason,
                                                                     bool offersFallback) {
    return new PermissionGuideView(*permissions, reason, offersFallback);
}

}  // namespace klipta
