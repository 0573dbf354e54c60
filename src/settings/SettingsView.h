#pragma once

#include <array>
#include <memory>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "settings/SettingsPage.h"

class QLabel;
class QListWidget;
class QScrollArea;

namespace klipta {

// The content of the settings window: the sidebar of the five pages (with a
// notice dot where something needs the user) and the selected page under its
// title. The page is built afresh on every switch. Each time the content is
// shown, and whenever its window becomes active, the login entry, the agent
// tools and the agent screenshot count are read again.
class SettingsView : public SettingsWindowContent {
    Q_OBJECT

public:
    static constexpr int kSidebarMinimumWidth = 175;
    static constexpr int kSidebarWidth = 185;
    static constexpr int kSidebarMaximumWidth = 200;
    static constexpr int kRowMinimumHeight = 34;

    // One builder per section, in sidebar order; an empty one shows an empty
    // page.
    using PageBuilders = std::array<SettingsPageBuilder, 5>;

    SettingsView(SettingsPageContext context, PageBuilders builders, QWidget* parent = nullptr);
    ~SettingsView() override;

    SettingsSection shownSection() const { return shownSection_; }
    // The page widget shown now.
    QWidget* page() const { return page_; }
    QListWidget* sidebar() const { return sidebar_; }
    QLabel* pageTitle() const { return title_; }
    QScrollArea* scrollArea() const { return scroll_; }
    SettingsViewState& state() { return *context_.state; }
    // Whether the section's row shows the notice dot now.
    bool hasNotice(SettingsSection section) const;

    // Reads the login entry, the agent tools and the agent count again.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showSelection(std::optional<SettingsSection> selection);
    void syncSidebar();

    SettingsPageContext context_;
    PageBuilders builders_;
    QListWidget* sidebar_;
    QLabel* title_;
    QScrollArea* scroll_;
    QPointer<QWidget> page_;
    SettingsSection shownSection_ = SettingsSection::general;
    bool syncingSidebar_ = false;
};

}  // namespace klipta
