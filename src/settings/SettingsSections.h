#pragma once

#include <array>
#include <optional>

#include <QString>

#include "settings/SettingsServices.h"
#include "ui/SymbolImage.h"

namespace klipta {

class GlobalHotKeys;
class PermissionManager;

// The five pages of the settings window, in sidebar order.
namespace settingssections {

inline constexpr std::array<SettingsSection, 5> kAll = {
    SettingsSection::general, SettingsSection::shortcuts, SettingsSection::appearance,
    SettingsSection::permissions, SettingsSection::labs};

// The page's title: its sidebar label and the title above the page.
QString title(SettingsSection section);
SymbolName symbol(SettingsSection section);
// The page with exactly this title; nothing for any other text.
std::optional<SettingsSection> fromTitle(const QString& title);
// What the detail shows for a selection: no selection shows the general page.
SettingsSection shown(std::optional<SettingsSection> selection);

// Whether the page's sidebar row carries the notice dot: a missing grant on
// the permissions page, a shortcut conflict on the shortcuts page. Either
// model may be null (no notice from it).
bool hasNotice(SettingsSection section, const PermissionManager* permissions,
               const GlobalHotKeys* hotKeys);

}  // namespace settingssections

}  // namespace klipta
