#pragma once

// How a settings page plugs into the settings window. A page is a widget
// built afresh every time its section is shown (so its scroll position and
// transient controls start anew); it reads and writes only the window's
// inputs and its shared view state, and follows their change signals itself
// while it lives.

#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "settings/SettingsServices.h"

namespace klipta {

class AgentToolInstaller;
class SettingsViewState;

// What the pages ask of the desktop, injected so tests need no dialog.
struct SettingsDesktop {
    // A folder panel starting in `start`; nothing when cancelled.
    std::function<std::optional<QString>(QWidget* parent, const QString& start)> chooseFolder;
    // An image panel with multiple selection; empty when cancelled.
    std::function<QStringList(QWidget* parent)> chooseImages;
    // Shows a folder in the file manager, whether or not it exists.
    std::function<void(const QString& folder)> revealFolder;

    // Qt's file dialogs and the file manager's ShowItems.
    static SettingsDesktop system();
};

struct SettingsPageContext {
    SettingsViewContext inputs;
    SettingsViewState* state = nullptr;
    SettingsDesktop* desktop = nullptr;
    AgentToolInstaller* agentToolInstaller = nullptr;
    // The view the pages are shown in, which passes their requests on;
    // null for a page built on its own.
    SettingsWindowContent* view = nullptr;

    // The settings window for dialogs, or null.
    QWidget* parentWindow() const { return inputs.parentWindow; }
};

// Builds the page of one section; the window takes ownership of the widget.
using SettingsPageBuilder = std::function<QWidget*(SettingsPageContext& context)>;

}  // namespace klipta
