#pragma once

#include <optional>

#include <QList>
#include <QWidget>

#include "settings/SettingsPage.h"

class QAbstractButton;
class QLabel;

namespace klipta {

class CapturePreferences;
class SettingsForm;
class ShortcutRecorderView;
class StatusMessageLabel;

namespace shortcutssettings {

// Whether all six shortcuts hold their defaults (a cleared one does not).
bool allAtDefaults(const CapturePreferences& preferences);
// The subtitle of the repeat-region row, naming the last region's size when
// there is one.
QString repeatRegionSubtitle(const std::optional<QString>& lastRegionSizeLabel);
// The chips of a keys text: its pieces between " / ".
QStringList keyChips(const QString& keys);

// The fixed keys other windows answer to, as the page lists them.
struct BuiltInShortcut {
    QString label;
    QString keys;
};
QList<BuiltInShortcut> builtInShortcuts();

}  // namespace shortcutssettings

// The "快捷键" page: a recorder per global shortcut with the conflict the
// registry reports for it, "恢复默认", and the fixed keys of the other
// windows for reference.
class ShortcutsSettingsPage : public QWidget {
    Q_OBJECT

public:
    explicit ShortcutsSettingsPage(SettingsPageContext& context, QWidget* parent = nullptr);

    QAbstractButton* resetButton() const { return reset_; }
    // In row order: window, region, repeat region, scroll, quick bar, gallery.
    ShortcutRecorderView* recorder(int row) const { return rows_[row].recorder; }
    StatusMessageLabel* conflictLabel(int row) const { return rows_[row].conflict; }
    QLabel* subtitle(int row) const { return rows_[row].subtitle; }
    // The chips of each built-in row, in order.
    QList<QStringList> builtInChips() const;

    void sync();

private:
    struct Row {
        ShortcutRecorderView* recorder = nullptr;
        StatusMessageLabel* conflict = nullptr;
        QLabel* subtitle = nullptr;
    };

    void addGlobalSection(SettingsForm& form);
    QWidget* makeShortcutRow(int i);
    void addBuiltInSection(SettingsForm& form);
    QWidget* makeBuiltInRow(const shortcutssettings::BuiltInShortcut& shortcut);

    SettingsPageContext& context_;
    QAbstractButton* reset_;
    Row rows_[6];
    QList<QWidget*> chipGroups_;
};

}  // namespace klipta
