#include "settings/SettingsViews.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "agent/AgentToolInstaller.h"
#include "core/CapturePreferences.h"
#include "settings/GeneralSettingsPage.h"
#include "settings/SettingsViewState.h"

namespace klipta {

namespace {

// Holds what one settings view's pages share, for the life of the view.
class SettingsViewHolder final : public QObject {
public:
    SettingsViewHolder(std::unique_ptr<LoginItem> loginItem,
                       std::unique_ptr<AgentToolInstaller> installer, QObject* parent)
        : QObject(parent), loginItem_(std::move(loginItem)), installer_(std::move(installer)) {}
    LoginItem* loginItem() const { return loginItem_.get(); }
    AgentToolInstaller* installer() const { return installer_.get(); }

private:
    std::unique_ptr<LoginItem> loginItem_;
    std::unique_ptr<AgentToolInstaller> installer_;
};

QLabel* wrappedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

void addCallbackButton(QWidget* view, const QString& title, std::function<void()> fn) {
    auto* button = new QPushButton(title, view);
    QObject::connect(button, &QPushButton::clicked, view, [fn = std::move(fn)] {
        if (fn) {
            fn();
        }
    });
    view->layout()->addWidget(button);
}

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
        if (folder.isEmpty()) {
            return std::nullopt;
        }
        return folder;
    };
    desktop.chooseImages = [](QWidget* parent) {
        QStringList patterns;
        for (const QByteArray& format : QImageReader::supportedImageFormats()) {
            patterns << QStringLiteral("*.") + QString::fromLatin1(format);
        }
        return QFileDialog::getOpenFileNames(
            parent, QString(), QString(),
            QStringLiteral("图片 (%1)").arg(patterns.join(QLatin1Char(' '))));
    };
    desktop.revealFolder = [](const QString& folder) {
        // The file manager selects the folder in its parent; without one,
        // the folder itself opens.
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(folder).toString()} << QString();
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        }
    };
    return desktop;
}

SettingsViews::Environment SettingsViews::Environment::system() {
    Environment environment;
    environment.desktop = SettingsDesktop::system();
    environment.makeLoginItem = [] {
        return std::make_unique<XdgAutostartLoginItem>(XdgAutostartLoginItem::forCurrentProcess());
    };
    return environment;
}

SettingsViews::SettingsViews(Environment environment) : environment_(std::move(environment)) {
}

SettingsView::PageBuilders SettingsViews::pageBuilders() {
    const auto general = [](SettingsPageContext& context) -> QWidget* {
        return new GeneralSettingsPage(context);
    };
    return {general, pendingPage, pendingPage, pendingPage, pendingPage};
}

QWidget* SettingsViews::makeSettingsView(const SettingsViewContext& inputs) {
    auto installer = std::make_unique<AgentToolInstaller>(
        inputs.bundledCLIPath, inputs.bundledSkillPath, inputs.cliDestinationPath,
        inputs.skillDestinationPath);
    auto* holder =
        new SettingsViewHolder(environment_.makeLoginItem ? environment_.makeLoginItem() : nullptr,
                               std::move(installer), nullptr);

    SettingsViewState::Services services;
    services.loginItem = holder->loginItem();
    services.agentInstallStatus = [installer = holder->installer()] { return installer->status(); };
    services.agentScreenshotFolder = [preferences = inputs.preferences] {
        return preferences != nullptr ? preferences->saveDirectoryURL() + QStringLiteral("/agents")
                                      : QString();
    };
    auto* state = new SettingsViewState(std::move(services), holder);

    SettingsPageContext context;
    context.inputs = inputs;
    context.state = state;
    context.desktop = &environment_.desktop;
    context.agentToolInstaller = holder->installer();
    auto* view = new SettingsView(std::move(context), pageBuilders());
    holder->setParent(view);
    return view;
}

QWidget* SettingsViews::makeWelcomeView(PermissionManager*, CapturePreferences*,
                                        WelcomeViewCallbacks callbacks) {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->addWidget(
        wrappedLabel(QStringLiteral("欢迎使用 Klipta\n\n完整的欢迎页面尚未完成。"), view));
    addCallbackButton(view, QStringLiteral("开始截图"), callbacks.onStart);
    addCallbackButton(view, QStringLiteral("跳过"), callbacks.onSkip);
    return view;
}

QWidget* SettingsViews::makePermissionGuideView(PermissionManager*, PermissionGuideReason,
                                                PermissionGuideCallbacks callbacks) {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->addWidget(wrappedLabel(
        QStringLiteral("这次截图需要的权限尚未授予。\n完整的权限引导页面尚未完成。"), view));
    addCallbackButton(view, QStringLiteral("继续"), callbacks.onContinue);
    if (callbacks.onFallbackNoBackground) {
        addCallbackButton(view, QStringLiteral("不使用背景截图"), callbacks.onFallbackNoBackground);
    }
    addCallbackButton(view, QStringLiteral("关闭"), callbacks.onDismiss);
    return view;
}

}  // namespace klipta
