/*
 * Lays out a capture preview window and keeps its controls in step with a session that can be
 * swapped while the view lives on. The constructor builds the permanent frame (top bar, scroll
 * area, footer, shortcuts) first, because setSession reaches into it while dropping and making the
 * session's own parts. Signals from the session and its store lead to scheduleSync, which merges
 * them into one queued sync. That pass updates the controls, then places everything in relayout,
 * then sets shortcuts and pointer handling in syncCommands. User actions go the other way:
 * handlers look up session_ when they run and do nothing if it is null.
 */
#include "preview/CapturePreviewView.h"

#include <cmath>
#include <initializer_list>

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>

#include "canvas/AnnotationCanvasView.h"
#include "canvas/AnnotationToolBar.h"
#include "core/ScreenshotPreviewLayout.h"
#include "preview/PreviewAppearancePopover.h"
#include "preview/PreviewEditorSession.h"
#include "preview/PreviewFooterBar.h"
#include "ui/ActivityIndicator.h"
#include "ui/ColorTokens.h"
#include "ui/FloatingStatusToast.h"
#include "ui/PanelButtons.h"
#include "ui/PanelFooter.h"
#include "ui/Typography.h"
#include "ui/WindowDragArea.h"

namespace klipta {

namespace {

// The regular size of the spinning indicator: the picture's whole place, not
// a line of text, is waiting for it.
constexpr qreal kLoadingIndicatorDiameter = 20;

struct ToolButtonInfo {
    SymbolName symbol;
    QString help;
};

// The switch has no default, so a compiler with switch warnings on can point out a tool that lacks
// a case.
ToolButtonInfo toolButtonInfo(AnnotationToolKind tool) {
    switch (tool) {
        case AnnotationToolKind::Pen:
            return {"pencil.tip"_sym, QStringLiteral("画笔")};
        case AnnotationToolKind::Highlighter:
            return {"highlighter"_sym, QStringLiteral("荧光笔")};
        case AnnotationToolKind::Rectangle:
            return {"rectangle"_sym, QStringLiteral("方框")};
        case AnnotationToolKind::Text:
            return {"textformat"_sym, QStringLiteral("文本")};
        case AnnotationToolKind::Mosaic:
            return {"rectangle.checkered"_sym, QStringLiteral("马赛克")};
        case AnnotationToolKind::Spotlight:
            return {"viewfinder"_sym, QStringLiteral("聚焦")};
    }
    // Reached only by a value outside the listed tools; it gets the pen symbol and an empty help
    // text.
    return {"pencil.tip"_sym, QString()};
}

// A thin vertical divider between the tools and the actions.
class TopBarDivider final : public QWidget {
public:
    explicit TopBarDivider(QWidget* parent) : QWidget(parent) { setFixedSize(5, 18); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // A line one pixel wide at x = 2 leaves two pixels on either side: 2 + 1 + 2 makes the
        // fixed width of 5.
        painter.fillRect(QRectF(2, 0, 1, 18), AppSurfaceStyle::dividerColor(palette()));
    }
};

// The empty band around the image: clicking it finishes the text being typed.
class WhitespaceBand final : public QWidget {
public:
    WhitespaceBand(std::function<void()> onClick, QWidget* parent)
        : QWidget(parent), onClick_(std::move(onClick)) {
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // Accepting the press keeps it from going on to the canvas host below. Qt's default double
        // click handler calls this one too, so a double click on a band ends here as well.
        event->accept();
        // Calling an empty std::function would throw, so a band without a callback just swallows
        // the press.
        if (onClick_) {
            onClick_();
        }
    }

private:
    std::function<void()> onClick_;
};

}  // namespace

// `session` may be null; the view then has only its frame, and the session's parts stay null until
// setSession is given one.
CapturePreviewView::CapturePreviewView(PreviewEditorSession* session, QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    AppAccent::applyControlTint(this);
    buildTopBar();
    buildContent();
    buildCommands();
    setSession(session);
}

// Qt drops a receiver's connections by itself only in QObject's destructor, which runs after
// QWidget's has deleted the children. That is too late for signals sent while the canvas goes, so
// they are cut here by hand.
CapturePreviewView::~CapturePreviewView() {
    // The canvas ends its input while it is destroyed, which the store
    // announces: this half-destroyed view must not hear it.
    for (const QMetaObject::Connection& connection : subscriptions_) {
        disconnect(connection);
    }
}

// The old parts go before the new session is stored, since dropping them also clears session_.
// Every connection to the session and its objects goes into subscriptions_; one left out would
// outlive a switch to another session.
void CapturePreviewView::setSession(PreviewEditorSession* session) {
    dropSessionParts();
    session_ = session;
    if (!session) {
        return;
    }
    buildSessionParts();
    subscriptions_ << connect(session, &PreviewEditorSession::changed, this,
                              &CapturePreviewView::scheduleSync);
    subscriptions_ << connect(session, &AnnotationEditingPhase::editingChanged, this,
                              &CapturePreviewView::scheduleSync);
    AnnotationStore* store = &session->annotations();
    subscriptions_ << connect(store, &AnnotationStore::changed, this,
                              &CapturePreviewView::scheduleSync);
    subscriptions_ << connect(&store->gesture(), &AnnotationGestureState::textTransactionChanged,
                              this, &CapturePreviewView::scheduleSync);
    if (smartselection::SpotlightCandidateSource* spotlight = session->spotlightSelection()) {
        subscriptions_ << connect(spotlight,
                                  &smartselection::SpotlightCandidateSource::isDetectingChanged,
                                  this, &CapturePreviewView::scheduleSync);
    }
    // The toolbar's slide follows the window's frame step by step.
    subscriptions_ << connect(&session->windowLayout(),
                              &PreviewWindowLayoutController::toolbarProgressChanged, this, [this] {
                                  // Runs at once and not through the queued sync, so that each
                                  // step of the slide is laid out as it is announced. syncCommands
                                  // belongs to it because the slot's pointer handling depends on
                                  // whether the slide is still going on.
                                  relayout();
                                  syncCommands();
                              });
    // A direct call, so the new session's content is in place before this method returns.
    sync();
}

// Expects session_ to be set and the three build methods of the frame to have run: the parts go
// into toolbarSlot_, canvasHost_ and footer_, and the popover is tied to appearanceButton_.
void CapturePreviewView::buildSessionParts() {
    toolBar_ = new AnnotationToolBar(session_, &session_->annotations(), toolbarSlot_);
    // A child added to a parent that is already visible stays hidden until it is shown, which is
    // the case when a kept window gets its next session.
    toolBar_->show();

    canvas_ = new AnnotationCanvasView(&session_->rendering(), session_->spotlightSelection(),
                                       canvasHost_);
    canvas_->show();

    footerBar_ = new PreviewFooterBar(session_, this);
    footer_->setContent(footerBar_);
    footerBar_->show();

    popover_ = new PreviewAppearancePopover(session_, this);
    popover_->hide();
    popover_->setToggleButton(appearanceButton_);
    // The flag has to follow a popover that closes on its own. Left true, it would keep the button
    // active, and the next click would only clear the flag without opening anything. When this
    // view hides the popover it clears the flag first, so nothing is scheduled here.
    connect(popover_, &PreviewAppearancePopover::dismissed, this, [this] {
        if (showsAppearance_) {
            showsAppearance_ = false;
            scheduleSync();
        }
    });

    toast_ = new FloatingStatusToast(this);
    toast_->setSlidesFromBottom(true);
    toast_->hide();
    // The banner belongs to the session, so the dismissal is passed on to it; sync then presents
    // whatever banner the session holds.
    connect(toast_, &FloatingStatusToast::dismissRequested, this, [this] {
        if (session_) {
            session_->dismissStatusBanner();
        }
    });
}

// Also runs once from the constructor, when the part pointers are still null. The frame must exist
// by then, since its scroll bars, indicator and bands are reset below.
void CapturePreviewView::dropSessionParts() {
    // Cut first, so that nothing the old session or its store announces during the teardown
    // schedules work for it.
    for (const QMetaObject::Connection& connection : subscriptions_) {
        disconnect(connection);
    }
    subscriptions_.clear();
    // Later: the session may close from inside one of these parts' own
    // events. Hidden at once, so that none of them shows with the next
    // session's.
    for (QWidget* part :
         std::initializer_list<QWidget*>{toolBar_, canvas_, footerBar_, popover_, toast_}) {
        if (part != nullptr) {
            part->hide();
            part->deleteLater();
        }
    }
    // Has to come before footerBar_ is set to null below, or the footer would not be told to let
    // go of its content.
    if (footerBar_ != nullptr) {
        footer_->setContent(nullptr);
    }
    toolBar_ = nullptr;
    canvas_ = nullptr;
    footerBar_ = nullptr;
    popover_ = nullptr;
    toast_ = nullptr;

    // What a view made for the next session would start from.
    session_.clear();
    hoveredTool_.reset();
    showsAppearance_ = false;
    wasEditing_ = true;
    lastActualSize_ = false;
    // The next canvas starts without a picture, even if the next session shows the same image. A
    // default QSizeF is -1 by -1, which differs from any real size, so the first sync with a
    // preview calls setContent.
    shownImageKey_ = 0;
    shownLogicalSize_ = QSizeF();
    // The first setContent therefore asks for nearest neighbor drawing (1 >= 0.999); if the
    // picture turns out to be scaled down, the relayout of the same sync switches it off.
    canvasDisplayScale_ = 1;
    shownBanner_.reset();
    canToggleZoom_ = false;
    scrollArea_->horizontalScrollBar()->setValue(0);
    scrollArea_->verticalScrollBar()->setValue(0);
    loadingIndicator_->hide();
    // The bands belong to the canvas host and are kept for the next session. Their callback reads
    // session_ at the time of the click, so it is not tied to the session they were made under.
    for (QWidget* band : bands_) {
        band->hide();
    }
}

// Builds the part of the bar that outlives sessions. The row for the tool buttons stays empty
// here, as rebuildToolButtons fills it from the session's list.
void CapturePreviewView::buildTopBar() {
    topBar_ = new QWidget(this);
    auto* row = new QHBoxLayout(topBar_);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(10);

    auto* close = new PanelCloseButton(QStringLiteral("关闭 (Esc)"), topBar_);
    connect(close, &QAbstractButton::clicked, this, [this] {
        // session_ is a QPointer and turns null when the session is destroyed, so a click after
        // that does nothing.
        if (session_) {
            session_->finishClosing(true);
        }
    });
    closeButton_ = close;
    row->addWidget(close);

    auto* titleArea = new WindowDragArea(topBar_);
    auto* titleRow = new QHBoxLayout(titleArea);
    titleRow->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(QStringLiteral("Klipta"), titleArea);
    title->setFont(typography::systemFont(13.5, QFont::DemiBold));
    // Lets presses on the title text reach the drag area beneath it, so the window can be dragged
    // by its title too.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleRow->addWidget(title);
    row->addWidget(titleArea);
    // The only item with a stretch factor: it takes the free width and pushes the buttons to the
    // right edge.
    row->addWidget(new WindowDragArea(topBar_), 1);

    auto* cluster = new QHBoxLayout;
    cluster->setSpacing(6);
    toolButtonRow_ = new QWidget(topBar_);
    auto* tools = new QHBoxLayout(toolButtonRow_);
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(4);
    cluster->addWidget(toolButtonRow_);

    appearanceButton_ = new PanelTopBarIconButton("slider.horizontal.3"_sym,
                                                  QStringLiteral("外观：留白、圆角与阴影"),
                                                  std::nullopt, 15, topBar_);
    appearanceButton_->setAccessibleName(QStringLiteral("外观"));
    connect(appearanceButton_, &QAbstractButton::clicked, this,
            &CapturePreviewView::toggleAppearance);
    cluster->addWidget(appearanceButton_);
    cluster->addWidget(new TopBarDivider(topBar_));

    auto* actions = new QHBoxLayout;
    actions->setSpacing(6);
    retakeButton_ = new PanelTopBarIconButton(
        "arrow.counterclockwise"_sym, QStringLiteral("重新截图"), std::nullopt, 15, topBar_);
    connect(retakeButton_, &QAbstractButton::clicked, this, [this] {
        if (session_) {
            session_->retake();
        }
    });
    actions->addWidget(retakeButton_);
    // The S key is handed to the button itself; of the two shortcuts in the tooltip, buildCommands
    // adds only Ctrl+Shift+S.
    saveButton_ = new PanelTopBarIconButton(
        "square.and.arrow.down"_sym,
        QStringLiteral("保存到默认目录 (Ctrl+S) · 另存为 (Ctrl+Shift+S)"), Qt::Key_S, 15, topBar_);
    connect(saveButton_, &QAbstractButton::clicked, this, [this] {
        if (session_) {
            session_->save();
        }
    });
    actions->addWidget(saveButton_);
    copyButton_ = new PanelPrimaryCopyButton(QStringLiteral("复制到剪贴板 (Ctrl+C)"), topBar_);
    connect(copyButton_, &QAbstractButton::clicked, this, [this] {
        if (session_) {
            session_->copyToClipboard();
        }
    });
    actions->addWidget(copyButton_);
    // Kept apart from commands_, so command() does not find it; sync turns it on and off together
    // with its tooltip text.
    copyShortcut_ = new QShortcut(QKeySequence(QStringLiteral("Ctrl+C")), this);
    copyShortcut_->setContext(Qt::WindowShortcut);
    // Goes through the button's click(), which does nothing while the button is disabled, so key
    // and mouse share one path.
    connect(copyShortcut_, &QShortcut::activated, copyButton_, &QAbstractButton::click);
    cluster->addLayout(actions);
    row->addLayout(cluster);
}

void CapturePreviewView::buildContent() {
    toolbarSlot_ = new QWidget(this);
    // relayout casts the slot's effect back to this type without a check, so no other kind of
    // effect may take its place.
    auto* fade = new QGraphicsOpacityEffect(toolbarSlot_);
    toolbarSlot_->setGraphicsEffect(fade);

    scrollArea_ = new QScrollArea(this);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    // The scroll area must not stretch its widget: relayout gives the canvas host its size, and
    // the alignment centers it when it is smaller than the viewport.
    scrollArea_->setWidgetResizable(false);
    scrollArea_->setAlignment(Qt::AlignCenter);
    scrollArea_->viewport()->setAutoFillBackground(false);
    scrollArea_->setAttribute(Qt::WA_TranslucentBackground);
    canvasHost_ = new QWidget;
    canvasHost_->installEventFilter(this);
    // The scroll area takes ownership of the host here and turns on its background fill, so the
    // fill can only be turned off after this call.
    scrollArea_->setWidget(canvasHost_);
    // The bands around the picture show the glass, not a filled page.
    canvasHost_->setAutoFillBackground(false);

    loadingIndicator_ = new ActivityIndicator(kLoadingIndicatorDiameter, this);
    loadingIndicator_->setAccessibleName(QStringLiteral("正在打开截图"));
    loadingIndicator_->hide();

    footer_ = new PanelFooter(16, this);
}

// Adds the shortcuts under the names that command() looks up. They work across the whole window,
// and syncCommands decides when each is enabled.
void CapturePreviewView::buildCommands() {
    auto add = [this](const QString& keys, const QKeySequence& sequence, auto action) {
        auto* shortcut = new QShortcut(sequence, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
        commands_.append({keys, shortcut});
    };
    add(QStringLiteral("Ctrl+E"), QKeySequence(QStringLiteral("Ctrl+E")), [this] {
        if (session_) {
            session_->setAnnotationEnabled(!session_->annotations().isEnabled());
        }
    });
    add(QStringLiteral("Esc"), QKeySequence(Qt::Key_Escape), [this] { escape(); });
    add(QStringLiteral("Ctrl+0"), QKeySequence(QStringLiteral("Ctrl+0")), [this] {
        if (session_) {
            session_->toggleZoom();
        }
    });
    add(QStringLiteral("Ctrl+Shift+S"), QKeySequence(QStringLiteral("Ctrl+Shift+S")), [this] {
        if (session_) {
            session_->saveAs();
        }
    });
    // The enabled state is refreshed by a queued sync and can lag behind the session, so undo and
    // redo check for themselves that editing is still on.
    add(QStringLiteral("Ctrl+Z"), QKeySequence(QStringLiteral("Ctrl+Z")), [this] {
        if (session_ && session_->isEditing()) {
            session_->annotations().undo();
        }
    });
    add(QStringLiteral("Ctrl+Shift+Z"), QKeySequence(QStringLiteral("Ctrl+Shift+Z")), [this] {
        if (session_ && session_->isEditing()) {
            session_->annotations().redo();
        }
    });
}

// Returns null for keys that were not added. syncCommands uses the result without a check, so its
// strings must match those in buildCommands exactly.
QShortcut* CapturePreviewView::command(const QString& keys) const {
    for (const auto& [name, shortcut] : commands_) {
        if (name == keys) {
            return shortcut;
        }
    }
    return nullptr;
}

// False without a session, without a text transaction, and while a transaction is in any mode
// other than Editing.
bool CapturePreviewView::isTypingText() const {
    if (!session_) {
        return false;
    }
    const auto& transaction = session_->annotations().gesture().textTransaction();
    return transaction && transaction->mode == AnnotationTextTransaction::Mode::Editing;
}

// One press closes one layer: an open popover takes it, and only the next press reaches the
// session.
void CapturePreviewView::escape() {
    if (showsAppearance_) {
        setShowsAppearance(false);
        return;
    }
    if (session_) {
        session_->handleEscape();
    }
}

// Text being typed is committed before the popover opens or closes. If it is still being typed
// afterwards, the popover stays as it was.
void CapturePreviewView::toggleAppearance() {
    if (!session_) {
        return;
    }
    session_->confirmTextFromCanvasBackground();
    if (isTypingText()) {
        return;  // the text could not be committed
    }
    setShowsAppearance(!showsAppearance_);
}

// Opening needs a session, as popover_ is null without one; toggleAppearance checks for that
// before it calls this.
void CapturePreviewView::setShowsAppearance(bool shows) {
    if (showsAppearance_ == shows) {
        return;
    }
    // Set before the popover is hidden, so that its dismissed signal finds the flag already
    // cleared and does not schedule another sync.
    showsAppearance_ = shows;
    if (shows) {
        // Brought up to date before it is shown, because sync() refreshes the popover only while
        // it is visible.
        popover_->sync();
        // Its arrow on the button's bottom edge.
        popover_->pointAt(appearanceButton_->mapToGlobal(
            QPoint(appearanceButton_->width() / 2, appearanceButton_->height())));
        popover_->show();
    } else {
        popover_->hide();
    }
    // Updates the appearance button's active look and the Esc command, which both depend on the
    // flag.
    sync();
}

// Needs a session. Afterwards toolButtons_[i] stands for builtTools_[i], which sync relies on when
// it marks the active tool.
void CapturePreviewView::rebuildToolButtons() {
    const QList<AnnotationToolKind> tools = session_->availableAnnotationTools();
    if (tools == builtTools_) {
        return;
    }
    builtTools_ = tools;
    // The buttons are deleted at once, so this must not run from inside one of their own clicks;
    // the queued sync keeps a rebuild out of the click that led to it.
    qDeleteAll(toolButtons_);
    toolButtons_.clear();
    auto* layout = static_cast<QHBoxLayout*>(toolButtonRow_->layout());
    for (AnnotationToolKind tool : tools) {
        const ToolButtonInfo info = toolButtonInfo(tool);
        auto* button =
            new PanelTopBarIconButton(info.symbol, info.help, std::nullopt, 15, toolButtonRow_);
        // `tool` is captured by value, as the loop variable is gone by the time of a click.
        connect(button, &QAbstractButton::clicked, this, [this, tool] {
            if (session_) {
                session_->toggleAnnotationTool(tool);
            }
        });
        layout->addWidget(button);
        toolButtons_ << button;
    }
}

// Merges a burst of changes: three signals before control returns to the event loop lead to one
// sync. A sync already queued when the session is switched still runs, then for the new session,
// or returns at once if there is none.
void CapturePreviewView::scheduleSync() {
    if (syncScheduled_) {
        return;
    }
    syncScheduled_ = true;
    // With this view as its context, the queued call is dropped if the view is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the sync, so that a change announced while it runs queues another one
            // and is not lost.
            syncScheduled_ = false;
            sync();
        },
        Qt::QueuedConnection);
}

void CapturePreviewView::sync() {
    if (!session_) {
        return;
    }
    PreviewEditorSession& session = *session_;
    const AnnotationStore& store = session.annotations();
    const bool editing = session.isEditing();
    const bool hasPreview = !session.preview().isNull();

    // An export or a save panel closes the popover.
    if (wasEditing_ && !editing && showsAppearance_) {
        showsAppearance_ = false;
        popover_->hide();
    }
    // Remembered so that the popover is closed only at the step from editing to not editing.
    wasEditing_ = editing;

    // Comes before the loop below, which pairs buttons and tools by index.
    rebuildToolButtons();
    for (int i = 0; i < toolButtons_.size(); ++i) {
        toolButtons_[i]->setActive(store.isEnabled() && store.tool() == builtTools_[i]);
        toolButtons_[i]->setEnabled(hasPreview && editing);
    }
    // A session without a composition style has nothing to set here, so the button is hidden and
    // not just disabled.
    appearanceButton_->setVisible(session.compositionStyle().has_value());
    appearanceButton_->setEnabled(editing);
    appearanceButton_->setActive(showsAppearance_);
    saveButton_->setEnabled(session.canExport());
    copyButton_->setEnabled(session.canExport());
    const bool typing = isTypingText();
    const QString copyHelp = typing ? QStringLiteral("复制截图（文本编辑中 Ctrl+C 复制所选文字）")
                                    : QStringLiteral("复制到剪贴板 (Ctrl+C)");
    copyButton_->setToolTip(copyHelp);
    // A screen reader tells what Ctrl+C does now, as the tooltip does.
    copyButton_->setAccessibleDescription(copyHelp);
    // While text is being typed the shortcut is off, so that Ctrl+C gets to the text editor and
    // copies the selected text. The button itself stays usable.
    copyShortcut_->setEnabled(!typing && session.canExport());

    if (hasPreview) {
        const qint64 key = session.preview().cacheKey();
        // The cache key tells a changed image apart without comparing pixels. The size is checked
        // too, since the same image can come with another logical size.
        if (key != shownImageKey_ || session.logicalSize() != shownLogicalSize_) {
            shownImageKey_ = key;
            shownLogicalSize_ = session.logicalSize();
            canvas_->setContent(&session.annotations(), session.logicalSize(), session.preview(),
                                canvasDisplayScale_ >= 0.999);
        }
    }
    scrollArea_->setVisible(hasPreview && session.logicalSize().width() > 0 &&
                            session.logicalSize().height() > 0);
    loadingIndicator_->setVisible(session.isLoading());

    // Presented only when the banner differs from the last one shown; otherwise every unrelated
    // change would present it again.
    if (session.statusBanner() != shownBanner_) {
        shownBanner_ = session.statusBanner();
        toast_->present(shownBanner_);
    }
    if (popover_->isVisible()) {
        popover_->sync();
    }
    // The order matters: relayout can add bands, which start out letting the pointer through, and
    // syncCommands then makes them clickable if text is being typed.
    relayout();
    syncCommands();
    footerBar_->sync();
}

// Sets only enabled states, pointer handling and an accessible name, so it can run at every step
// of the toolbar's slide without a full sync.
void CapturePreviewView::syncCommands() {
    if (!session_) {
        return;
    }
    PreviewEditorSession& session = *session_;
    const AnnotationStore& store = session.annotations();
    const PreviewWindowLayoutController& layout = session.windowLayout();
    const bool editing = session.isEditing();
    const bool hasPreview = !session.preview().isNull();
    const bool typing = isTypingText();
    command(QStringLiteral("Ctrl+E"))->setEnabled(hasPreview && editing);
    // Off only while text is typed with the popover closed, which leaves the key to the text
    // editor. With the popover open it stays on, so that escape() can close it.
    command(QStringLiteral("Esc"))->setEnabled(!(typing && !showsAppearance_));
    command(QStringLiteral("Ctrl+0"))->setEnabled(hasPreview && editing);
    command(QStringLiteral("Ctrl+Shift+S"))->setEnabled(session.canExport());
    const bool locked = store.isInteractionLocked();
    // Input in progress counts as something to undo even with an empty history, whereas it blocks
    // redo. Both are off during typing, leaving these keys to the text editor.
    command(QStringLiteral("Ctrl+Z"))
        ->setEnabled(!locked && (store.hasActiveInput() || !store.undoHistory().isEmpty()) &&
                     !typing);
    command(QStringLiteral("Ctrl+Shift+Z"))
        ->setEnabled(!locked && !store.hasActiveInput() && !store.redoHistory().isEmpty() &&
                     !typing);

    // The toolbar takes the pointer only while fully shown.
    toolbarSlot_->setAttribute(Qt::WA_TransparentForMouseEvents,
                               !(layout.toolbarVisible() && !layout.isTransitioning()));
    toolBar_->setAccessibleName(layout.toolbarVisible() ? QStringLiteral("标注工具栏") : QString());
    for (QWidget* band : bands_) {
        // The bands catch clicks only while there is text to finish; at other times the pointer
        // passes through them.
        band->setAttribute(Qt::WA_TransparentForMouseEvents, !typing);
    }
}

// Places every part by hand from the view's size, the toolbar's progress and the picture's layout.
// With a height of 600 and progress 0.5, the slot takes 25, the scroll area starts at 46 + 25 = 71
// and is 600 - 46 - 25 - 36 = 493 high, so it ends at 564, where the footer begins.
void CapturePreviewView::relayout() {
    if (!session_) {
        return;
    }
    PreviewEditorSession& session = *session_;
    const int w = width();
    const int h = height();
    topBar_->setGeometry(0, 0, w, kTopBarHeight);

    const double progress = session.windowLayout().toolbarProgress();
    const int toolbarHeight = static_cast<int>(std::round(progress * kToolbarSlotHeight));
    toolbarSlot_->setGeometry(0, kTopBarHeight, w, toolbarHeight);
    toolbarSlot_->setVisible(toolbarHeight > 0);
    static_cast<QGraphicsOpacityEffect*>(toolbarSlot_->graphicsEffect())->setOpacity(progress);
    const QSize bar = toolBar_->sizeHint();
    // Centered in the slot's full height and not its current one, so the toolbar keeps its place
    // while the growing slot uncovers it.
    toolBar_->setGeometry((w - bar.width()) / 2, (kToolbarSlotHeight - bar.height()) / 2,
                          bar.width(), bar.height());

    const int contentHeight = h - kTopBarHeight;
    // At least 1, so that a very low window does not hand the layout a zero or negative height.
    const double viewportHeight =
        std::max<double>(contentHeight - progress * kToolbarSlotHeight - kFooterHeight, 1);
    const int scrollTop = kTopBarHeight + toolbarHeight;
    scrollArea_->setGeometry(0, scrollTop, w, static_cast<int>(std::round(viewportHeight)));
    footer_->setGeometry(0, h - kFooterHeight, w, kFooterHeight);
    const QSize indicator = loadingIndicator_->sizeHint();
    loadingIndicator_->setGeometry(QRect(
        QPoint((w - indicator.width()) / 2,
               scrollTop + (static_cast<int>(std::round(viewportHeight)) - indicator.height()) / 2),
        indicator));

    const ScreenshotPreviewLayout layout(session.logicalSize(), QSizeF(w, viewportHeight),
                                         session.actualSizeMode());
    const int zoomPercent = static_cast<int>(std::round(layout.displayScale() * 100));
    // There is something to toggle if fitting shrinks the picture, as with a fit scale of 0.75, or
    // if it is already at actual size and can go back. At a fit scale of 1 both views would look
    // the same.
    canToggleZoom_ = layout.fitScale() < 0.999 || session.actualSizeMode();
    // The 0.01 absorbs floating point noise, which could otherwise bring up scroll bars for a
    // canvas that just fits.
    const bool fits = layout.canvasSize().width() <= w + 0.01 &&
                      layout.canvasSize().height() <= viewportHeight + 0.01;
    const Qt::ScrollBarPolicy policy = fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
    scrollArea_->setHorizontalScrollBarPolicy(policy);
    scrollArea_->setVerticalScrollBarPolicy(policy);

    // Rounded down, so that a canvas filling the viewport does not exceed it by a pixel: a height
    // of 493.4 gives 493 for both.
    const QSize canvasSize(static_cast<int>(std::floor(layout.canvasSize().width())),
                           static_cast<int>(std::floor(layout.canvasSize().height())));
    canvasHost_->resize(canvasSize);
    const QRectF image = layout.imageRect();
    const QSizeF display = layout.displaySize();
    canvas_->setGeometry(
        QRect(QPoint(static_cast<int>(std::round(image.center().x() - display.width() / 2)),
                     static_cast<int>(std::round(image.center().y() - display.height() / 2))),
              QSize(static_cast<int>(std::round(display.width())),
                    static_cast<int>(std::round(display.height())))));
    const bool nearest = layout.displayScale() >= 0.999;
    // The canvas is told only when the scale crosses the threshold, so the old scale must not be
    // overwritten before this comparison.
    if (nearest != (canvasDisplayScale_ >= 0.999)) {
        canvas_->setUseNearestNeighbor(nearest);
    }
    canvasDisplayScale_ = layout.displayScale();

    const QList<QRectF> whitespace = layout.whitespaceRects();
    // Bands are only ever added here, and those not needed are hidden below. Going from four
    // rectangles to two hides two bands, and a later return to four shows them again.
    while (bands_.size() < whitespace.size()) {
        // The session of the moment: a kept view shows one after another.
        auto* band = new WhitespaceBand(
            [this] {
                if (session_ && session_->isEditing() && isTypingText()) {
                    session_->annotations().commitTextTransaction();
                }
            },
            canvasHost_);
        band->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        band->show();
        bands_ << band;
    }
    for (int i = 0; i < bands_.size(); ++i) {
        if (i < whitespace.size()) {
            // toAlignedRect rounds outwards, so no gap is left between a band and the picture.
            bands_[i]->setGeometry(whitespace[i].toAlignedRect());
            bands_[i]->show();
        } else {
            bands_[i]->hide();
        }
    }
    // Bands rounded outwards can overlap the picture's edge, and a new band is stacked on top of
    // its siblings; raising the canvas lets it take the pointer there.
    canvas_->raise();

    // Comes after the host was resized, as the scroll ranges depend on its size. A range of 0 to
    // 400 is set to 200; a canvas that fits has a maximum of 0 and stays put.
    if (session.actualSizeMode() != lastActualSize_) {
        lastActualSize_ = session.actualSizeMode();
        // Zooming keeps the middle of the picture in view.
        scrollArea_->horizontalScrollBar()->setValue(scrollArea_->horizontalScrollBar()->maximum() /
                                                     2);
        scrollArea_->verticalScrollBar()->setValue(scrollArea_->verticalScrollBar()->maximum() / 2);
    }

    footerBar_->setZoom(zoomPercent, canToggleZoom_);

    // 40 points above the bottom edge, which it comes in from.
    const QSize toast = toast_->sizeHint();
    // A toast 44 high in a view 600 high rests at y = 600 - 40 - 44 = 516.
    toast_->resize(toast);
    toast_->setRestingPosition(QPoint((w - toast.width()) / 2, h - 40 - toast.height()));
    toast_->raise();
}

// Lays out at once and not through the queued sync, so the parts do not trail behind the window's
// edge.
void CapturePreviewView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

// Left empty because the view draws nothing of its own; together with WA_NoSystemBackground this
// lets what is behind it show through.
void CapturePreviewView::paintEvent(QPaintEvent*) {
}

// Watches the canvas host, where the canvas is a direct child. The event's position and
// canvas_->geometry() are therefore in the same coordinates, also when the view is scrolled.
bool CapturePreviewView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == canvasHost_ && event->type() == QEvent::MouseButtonDblClick && session_) {
        // With annotation off the canvas lets clicks through; a double click
        // on the picture then switches the zoom.
        auto* mouse = static_cast<QMouseEvent*>(event);
        // canToggleZoom_ comes from the last relayout, so a picture already shown at full scale
        // ignores the double click.
        if (!session_->annotations().isEnabled() && canToggleZoom_ &&
            canvas_->geometry().contains(mouse->position().toPoint())) {
            session_->toggleZoom();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace klipta
