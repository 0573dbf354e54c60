#include "settings/SettingsView.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include "core/GlobalHotKeys.h"
#include "core/PermissionManager.h"
#include "settings/SettingsSections.h"
#include "settings/SettingsViewState.h"
#include "ui/ColorTokens.h"
#include "ui/OverlayScrollerStyle.h"
#include "ui/SymbolImage.h"
#include "ui/Typography.h"

namespace klipta {

namespace {

constexpr int kSectionRole = Qt::UserRole + 1;
constexpr int kNoticeRole = Qt::UserRole + 2;
// The work of one preparation slice: well inside a frame, so that the
// window keeps painting and answering between slices.
constexpr qint64 kSliceBudgetMs = 4;

// The widgets under `root` and `root` itself, every child before its parent:
// polishing a widget polishes its children first, so in this order each
// polish is one widget's work.
void appendChildrenFirst(QWidget* root, QList<QPointer<QWidget>>& out) {
    for (QObject* child : root->children()) {
        if (child->isWidgetType()) {
            appendChildrenFirst(static_cast<QWidget*>(child), out);
        }
    }
    out.append(root);
}

// A sidebar row: the page's symbol and title, and the notice dot at the
// trailing edge when the page has one.
class SidebarDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(size.height(), SettingsView::kRowMinimumHeight));
        return size;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF row = QRectF(option.rect).adjusted(6, 2, -6, -2);
        const bool selected = option.state.testFlag(QStyle::State_Selected);
        const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
        if (selected || hovered) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(selected ? AppSurfaceStyle::controlActiveFill(option.palette)
                                       : AppSurfaceStyle::controlSubtleFill(option.palette));
            painter->drawRoundedRect(row, 6, 6);
        }
        const QColor ink = AppSurfaceStyle::primaryForeground(option.palette);
        const auto section = static_cast<SettingsSection>(index.data(kSectionRole).toInt());
        const QRectF icon(row.left() + 8, row.center().y() - 8, 16, 16);
        symbols::paint(*painter, icon, settingssections::symbol(section),
                       selected ? AppAccent::primary() : ink);
        painter->setPen(ink);
        painter->setFont(
            typography::systemFont(typography::kBody, selected ? QFont::DemiBold : QFont::Normal));
        const QRectF text(icon.right() + 8, row.top(), row.right() - icon.right() - 26,
                          row.height());
        painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                          index.data(Qt::DisplayRole).toString());
        if (index.data(kNoticeRole).toBool()) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(AppStatusColor::warning(option.widget != nullptr
                                                          ? appearance::colorScheme(option.widget)
                                                          : ColorScheme::light));
            painter->drawEllipse(QRectF(row.right() - 14, row.center().y() - 3, 6, 6));
        }
        painter->restore();
    }
};

}  // namespace

SettingsView::SettingsView(SettingsPageContext context, PageBuilders builders,
                           PagePreparation preparation, QWidget* parent)
    : SettingsWindowContent(parent),
      context_(std::move(context)),
      builders_(std::move(builders)),
      preparation_(preparation) {
    context_.view = this;
    setMinimumSize(700, 520);
    AppAccent::applyControlTint(this);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    sidebar_ = new QListWidget(this);
    sidebar_->setObjectName(QStringLiteral("settingsSidebar"));
    sidebar_->setItemDelegate(new SidebarDelegate(sidebar_));
    sidebar_->setMinimumWidth(kSidebarMinimumWidth);
    sidebar_->setMaximumWidth(kSidebarMaximumWidth);
    sidebar_->setFixedWidth(kSidebarWidth);
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setMouseTracking(true);
    sidebar_->setSpacing(0);
    sidebar_->setContentsMargins(0, 8, 0, 8);
    sidebar_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (SettingsSection section : settingssections::kAll) {
        auto* item = new QListWidgetItem(settingssections::title(section), sidebar_);
        item->setData(kSectionRole, static_cast<int>(section));
        item->setData(Qt::AccessibleTextRole, settingssections::title(section));
    }
    layout->addWidget(sidebar_);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedWidth(1);
    divider->setStyleSheet(QStringLiteral("color: palette(mid);"));
    layout->addWidget(divider);

    auto* detail = new QWidget(this);
    auto* detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    title_ = new QLabel(detail);
    title_->setObjectName(QStringLiteral("settingsPageTitle"));
    title_->setFont(typography::systemFont(typography::kBody, QFont::DemiBold));
    title_->setContentsMargins(20, 12, 20, 6);
    title_->setAccessibleDescription(QStringLiteral("header"));
    detailLayout->addWidget(title_);
    scroll_ = new QScrollArea(detail);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page's own scroller: small, over the page, shown while it moves.
    // The sidebar keeps the ordinary one.
    overlayscrollers::apply(scroll_);
    detailLayout->addWidget(scroll_, 1);
    layout->addWidget(detail, 1);

    connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (syncingSidebar_ || row < 0 || row >= static_cast<int>(settingssections::kAll.size()) ||
            context_.inputs.navigation == nullptr) {
            return;
        }
        context_.inputs.navigation->setSelection(settingssections::kAll[row]);
    });
    if (context_.inputs.navigation != nullptr) {
        connect(context_.inputs.navigation, &SettingsNavigation::selectionChanged, this,
                &SettingsView::showSelection);
    }
    if (PermissionManager* permissions = context_.inputs.permissions) {
        connect(permissions, &PermissionManager::screenRecordingGrantedChanged, this,
                &SettingsView::syncSidebar);
        connect(permissions, &PermissionManager::accessibilityGrantedChanged, this,
                &SettingsView::syncSidebar);
    }
    if (GlobalHotKeys* hotKeys = context_.inputs.hotKeys) {
        for (auto signal :
             {&GlobalHotKeys::windowConflictChanged, &GlobalHotKeys::regionConflictChanged,
              &GlobalHotKeys::repeatRegionConflictChanged, &GlobalHotKeys::quickBarConflictChanged,
              &GlobalHotKeys::galleryConflictChanged, &GlobalHotKeys::scrollConflictChanged}) {
            connect(hotKeys, signal, this, &SettingsView::syncSidebar);
        }
    }
    showSelection(context_.inputs.navigation != nullptr ? context_.inputs.navigation->selection()
                                                        : std::nullopt);
}

SettingsView::~SettingsView() = default;

bool SettingsView::hasNotice(SettingsSection section) const {
    return settingssections::hasNotice(section, context_.inputs.permissions,
                                       context_.inputs.hotKeys);
}

void SettingsView::syncSidebar() {
    for (int row = 0; row < sidebar_->count(); ++row) {
        sidebar_->item(row)->setData(kNoticeRole, hasNotice(settingssections::kAll[row]));
    }
}

void SettingsView::showSelection(std::optional<SettingsSection> selection) {
    syncingSidebar_ = true;
    if (selection) {
        sidebar_->setCurrentRow(static_cast<int>(*selection));
    } else {
        sidebar_->setCurrentRow(-1);
        sidebar_->clearSelection();
    }
    syncingSidebar_ = false;
    syncSidebar();

    const SettingsSection section = settingssections::shown(selection);
    // A page still on its way in is for an earlier selection.
    dropPreparedPage();
    if (preparation_ == PagePreparation::immediate) {
        installPage(buildPage(section), section);
        return;
    }
    preparing_ = PreparedPage{section, nullptr, {}};
    if (preparationTimer_ == nullptr) {
        preparationTimer_ = new QTimer(this);
        preparationTimer_->setInterval(0);
        connect(preparationTimer_, &QTimer::timeout, this, &SettingsView::prepareSlice);
    }
    startPreparation();
}

void SettingsView::startPreparation() {
    // The first frame of a window fills a backing store just made, which is
    // a slice of work of its own; the page follows it.
    if (preparing_ && painted_ && isVisible()) {
        preparationTimer_->start();
    }
}

QWidget* SettingsView::buildPage(SettingsSection section) {
    const SettingsPageBuilder& builder = builders_[static_cast<size_t>(section)];
    QWidget* page = builder ? builder(context_) : nullptr;
    if (page == nullptr) {
        page = new QWidget;
    }
    page->setObjectName(QStringLiteral("settingsPage"));
    return page;
}

void SettingsView::installPage(QWidget* page, SettingsSection section) {
    shownSection_ = section;
    title_->setText(settingssections::title(section));
    // A fresh page every time: it starts at the top with its controls new.
    // The old page may be the one asking for the switch (a button that
    // leads to another page), so it goes on a later turn, kept as this
    // view's hidden child until then.
    if (page_) {
        QWidget* old = scroll_->takeWidget();
        old->hide();
        old->setParent(this);
        old->deleteLater();
    }
    page_ = page;
    scroll_->setWidget(page);
    scroll_->verticalScrollBar()->setValue(0);
}

void SettingsView::dropPreparedPage() {
    if (!preparing_) {
        return;
    }
    if (preparing_->page) {
        preparing_->page->deleteLater();
    }
    preparing_.reset();
    preparationTimer_->stop();
}

void SettingsView::prepareSlice() {
    if (!preparing_) {
        preparationTimer_->stop();
        return;
    }
    PreparedPage& prepared = *preparing_;
    if (prepared.page.isNull()) {
        // Building is one slice of its own. The page waits as a hidden
        // child of the view, where it takes the fonts and palette it will
        // have in the scroll area.
        QWidget* page = buildPage(prepared.section);
        page->hide();
        page->setParent(this);
        prepared.page = page;
        appendChildrenFirst(page, prepared.unready);
        return;
    }
    QElapsedTimer clock;
    clock.start();
    while (!prepared.unready.isEmpty() && clock.elapsed() < kSliceBudgetMs) {
        // A control the page removed on its own (a row it rebuilt) is gone.
        if (QWidget* widget = prepared.unready.takeFirst()) {
            widget->ensurePolished();
            // Size hints shape the widget's text: the glyphs are loaded now,
            // and a label keeps its hint for the layout pass that follows.
            widget->sizeHint();
        }
    }
    if (!prepared.unready.isEmpty()) {
        return;
    }
    QWidget* page = prepared.page;
    const SettingsSection section = prepared.section;
    preparing_.reset();
    preparationTimer_->stop();
    installPage(page, section);
}

void SettingsView::refresh() {
    if (context_.state == nullptr) {
        return;
    }
    context_.state->refreshLoginStatus();
    context_.state->refreshAgentInstallStatus();
    context_.state->refreshAgentScreenshotCount();
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

void SettingsView::paintEvent(QPaintEvent* event) {
    SettingsWindowContent::paintEvent(event);
    if (!painted_) {
        painted_ = true;
        startPreparation();
    }
}

void SettingsView::hideEvent(QHideEvent* event) {
    SettingsWindowContent::hideEvent(event);
    painted_ = false;
}

void SettingsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Only this window becoming active: other windows' activations pass by.
    if (event->type() == QEvent::ActivationChange && isVisible() && isActiveWindow()) {
        refresh();
    }
}

}  // namespace klipta
