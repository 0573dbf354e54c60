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
class QTimer;

namespace klipta {

// The content of the settings window: the sidebar of the five pages (with a
// notice dot where something needs the user) and the selected page under its
// title. The page is built afresh on every switch. Each time the content is
// shown, and whenever its window becomes active, the login entry, the agent
// tools and the agent screenshot count are read again.
//
// Building a page, and laying out and painting it the first time (text
// shaped and glyphs loaded for the first time in the process), costs the
// GUI thread more than a frame. With `PagePreparation::sliced` the page is
// built on a later turn of the event loop, once the window has painted its
// first frame, and made ready (style polish,
// size hints, hence its text shaped) in slices of a few milliseconds each,
// while the sidebar already shows the new selection and the page shown so
// far stays; it is put in place under its title once ready. With
// `immediate` the page is built and shown within the switch.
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

    enum class PagePreparation { immediate, sliced };

    SettingsView(SettingsPageContext context, PageBuilders builders,
                 PagePreparation preparation = PagePreparation::immediate,
                 QWidget* parent = nullptr);
    ~SettingsView() override;

    // The section whose page is shown now (a page still being prepared is
    // not shown yet).
    SettingsSection shownSection() const { return shownSection_; }
    // The page widget shown now; null until the first one is ready.
    QWidget* page() const { return page_; }
    // Whether a page is being built or prepared to replace the shown one.
    bool isPreparingPage() const { return preparing_.has_value(); }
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
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // A page on its way in: built on the first slice, then its widgets made
    // ready a few at a time, children before their parents.
    struct PreparedPage {
        SettingsSection section;
        QPointer<QWidget> page;
        QList<QPointer<QWidget>> unready;
    };

    void showSelection(std::optional<SettingsSection> selection);
    void syncSidebar();
    QWidget* buildPage(SettingsSection section);
    void installPage(QWidget* page, SettingsSection section);
    void dropPreparedPage();
    void startPreparation();
    void prepareSlice();

    SettingsPageContext context_;
    PageBuilders builders_;
    QListWidget* sidebar_;
    QLabel* title_;
    QScrollArea* scroll_;
    QPointer<QWidget> page_;
    SettingsSection shownSection_ = SettingsSection::general;
    PagePreparation preparation_;
    std::optional<PreparedPage> preparing_;
    QTimer* preparationTimer_ = nullptr;
    // Set by the first paint of the view after it is shown: until the window
    // has shown its frame (the sidebar and title), no page work is started.
    bool painted_ = false;
    bool syncingSidebar_ = false;
};

}  // namespace klipta
