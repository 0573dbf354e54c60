/*
 * Maps each settings page to its title and symbol, and works out which page a selection shows and
 * which pages need a notice. The functions keep no state: the sidebar rows, the page title and the
 * notice dots are derived afresh from the section and the two models passed in. A title also
 * serves as a lookup key, since the reverse lookup compares against the same strings.
 */
#include "settings/SettingsSections.h"

#include "core/GlobalHotKeys.h"
#include "core/PermissionManager.h"

namespace klipta::settingssections {

QString title(SettingsSection section) {
    switch (section) {
        case SettingsSection::general:
            return QStringLiteral("通用");
        case SettingsSection::shortcuts:
            return QStringLiteral("快捷键");
        case SettingsSection::appearance:
            return QStringLiteral("背景与外观");
        case SettingsSection::permissions:
            return QStringLiteral("权限与系统");
        case SettingsSection::labs:
            return QStringLiteral("实验室");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new section lacks a case.
    return {};
}

SymbolName symbol(SettingsSection section) {
    switch (section) {
        case SettingsSection::general:
            return "gearshape"_sym;
        case SettingsSection::shortcuts:
            return "command"_sym;
        case SettingsSection::appearance:
            return "sparkles.rectangle.stack"_sym;
        case SettingsSection::permissions:
            return "checkmark.shield"_sym;
        case SettingsSection::labs:
            return "flask"_sym;
    }
    return "gearshape"_sym;
}

// Walks the pages in sidebar order and compares whole titles, case included: "权限与系统" matches on
// the fourth step, while "权限" matches none.
std::optional<SettingsSection> fromTitle(const QString& text) {
    for (SettingsSection section : kAll) {
        if (title(section) == text) {
            return section;
        }
    }
    return std::nullopt;
}

SettingsSection shown(std::optional<SettingsSection> selection) {
    return selection.value_or(SettingsSection::general);
}

bool hasNotice(SettingsSection section, const PermissionManager* permissions,
               const GlobalHotKeys* hotKeys) {
    switch (section) {
        // One missing grant is enough. The null test comes first, so a missing model is never
        // dereferenced.
        case SettingsSection::permissions:
            return permissions != nullptr &&
                   (!permissions->screenRecordingGranted() || !permissions->accessibilityGranted());
        case SettingsSection::shortcuts:
            return hotKeys != nullptr &&
                   (hotKeys->windowConflict() || hotKeys->regionConflict() ||
                    hotKeys->repeatRegionConflict() || hotKeys->scrollConflict() ||
                    hotKeys->quickBarConflict() || hotKeys->galleryConflict());
        case SettingsSection::general:
        case SettingsSection::appearance:
        case SettingsSection::labs:
            return false;
    }
    return false;
}

}  // namespace klipta::settingssections
