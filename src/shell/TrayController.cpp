#include "shell/TrayController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSystemTrayIcon>

#include "platform/X11SystemTray.h"
#include "shell/StatusMenuWindow.h"

namespace klipta {

namespace {

// The status window's distance from the screen's edges.
constexpr int kWindowMargin = 40;
// Room around the stand-in window for the frame a window manager draws.
constexpr int kFrameAllowance = 40;

// The sizes a menu draws its row icons at (16 points, on screens of ratio 1
// and 2) and the sizes tray hosts ask for.
constexpr int kMenuIconSize = 16;
constexpr int kTrayIconSizes[] = {16, 22, 24, 32, 48, 64};

// The outline's width in pixels at an icon size: one pixel on a panel's
// small icons, more where the icon is drawn large.
int outlineWidth(int size) {
    return std::max(1, size / 24);
}

// What a tray that takes pictures instead of drawing (a D-Bus tray) chooses
// the tray icon from.
QList<QSize> traySizes() {
    QList<QSize> sizes;
    for (const int size : kTrayIconSizes) {
        sizes << QSize(size, size);
    }
    return sizes;
}

// An icon drawn square at whatever size it is asked for.
class SquareIconEngine : public QIconEngine {
public:
    // The largest square that fits.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        return side > 0 ? QSize(side, side) : QSize();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
};

// A tray icon: square, at the sizes trays ask for, drawn by imageAt.
class TrayIconEngineBase : public SquareIconEngine {
public:
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return traySizes(); }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        const QSize side = actualSize(size, mode, state);
        if (side.isEmpty()) {
            return QPixmap();
        }
        QPixmap pixmap = QPixmap::fromImage(imageAt(side.width()));
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

protected:
    // The icon `side` pixels square.
    virtual QImage imageAt(int side) = 0;
};

StatusMenuEntry item(QString title, SymbolName symbol, std::optional<QKeySequence> shortcut,
                     StatusMenuAction action, bool enabled = true) {
    StatusMenuEntry entry;
    entry.title = std::move(title);
    entry.symbol = std::move(symbol);
    entry.shortcut = shortcut.value_or(QKeySequence());
    entry.action = action;
    entry.enabled = enabled;
    return entry;
}

StatusMenuEntry separator() {
    StatusMenuEntry entry;
    entry.isSeparator = true;
    return entry;
}

}  // namespace

QList<StatusMenuEntry> statusMenuEntries(const StatusMenuState& state) {
    using A = StatusMenuAction;
    QList<StatusMenuEntry> entries;
    if (state.hasOpenWindows) {
        entries << item(QStringLiteral("返回当前窗口"), "macwindow"_sym, std::nullopt,
                        A::restoreWindow)
                << separator();
    }
    if (!state.screenRecordingGranted || !state.accessibilityGranted) {
        entries << item(QStringLiteral("完成必要权限设置…"), "exclamationmark.triangle.fill"_sym,
                        std::nullopt, A::openPermissions)
                << separator();
    }
    entries << item(QStringLiteral("快速启动条"), "slider.horizontal.below.rectangle"_sym,
                    state.quickBarShortcut, A::toggleQuickBar)
            << item(QStringLiteral("已保存截图"), "photo.on.rectangle.angled"_sym,
                    state.galleryShortcut, A::toggleGallery)
            << separator()
            << item(QStringLiteral("窗口截图"), "macwindow"_sym, state.windowShortcut,
                    A::captureWindow)
            << item(QStringLiteral("区域截图"), "crop"_sym, state.regionShortcut, A::captureRegion);

    // Repeating the last size needs a last region of at least 4 x 4 points,
    // which is exactly when its size label exists.
    const bool usable = state.lastRegionSizeLabel.has_value();
    entries << item(usable ? QStringLiteral("复用上次尺寸 (") + *state.lastRegionSizeLabel +
                                 QLatin1Char(')')
                           : QStringLiteral("复用上次尺寸（暂无记录）"),
                    "aspectratio"_sym, state.repeatRegionShortcut,
                    usable ? A::captureRepeatRegion : A::none, usable)
            << item(QStringLiteral("滚动长图"), "rectangle.expand.vertical"_sym,
                    state.scrollShortcut, A::captureScroll);
    if (state.smartSelectionEnabled) {
        entries << item(QStringLiteral("智能选区（实验）"), "viewfinder"_sym, std::nullopt,
                        A::captureSmart);
    }
    entries << separator()
            << item(QStringLiteral("设置…"), "gearshape"_sym, QKeySequence(kSettingsKey),
                    A::openSettings)
            << item(QStringLiteral("使用入门…"), "questionmark.circle"_sym, std::nullopt,
                    A::showWelcome)
            << separator()
            << item(QStringLiteral("退出 Klipta"), SymbolName(), QKeySequence(kQuitKey), A::quit);
    return entries;
}

std::optional<QKeySequence> menuKeySequence(const std::optional<HotKeyShortcut>& shortcut) {
    if (!shortcut) {
        return std::nullopt;
    }
    const QString character = shortcut->menuKeyEquivalent();
    if (character.isEmpty()) {
        return std::nullopt;
    }
    const QKeySequence key = character == QLatin1String(" ")
                                 ? QKeySequence(Qt::Key_Space)
                                 : QKeySequence::fromString(character.toUpper());
    if (key.isEmpty()) {
        return std::nullopt;
    }
    return QKeySequence(QKeyCombination(shortcut->menuModifiers(), key[0].key()));
}

QPalette withoutEtching(QPalette palette) {
    // Styles draw the etched copy in the light colour.
    palette.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
    return palette;
}

namespace {

// A menu row's symbol, drawn when the menu first shows it: building the menu
// at start reads no drawing, so a session whose menu never opens never loads
// the symbols' renderer.
class MenuSymbolEngine : public SquareIconEngine {
public:
    MenuSymbolEngine(SymbolName symbol, const QPalette& palette)
        : symbol_(std::move(symbol)),
          normal_(palette.color(QPalette::Active, QPalette::Text)),
          highlighted_(palette.color(QPalette::Active, QPalette::HighlightedText)),
          disabled_(palette.color(QPalette::Disabled, QPalette::Text)) {}

    QIconEngine* clone() const override { return new MenuSymbolEngine(*this); }
    QString key() const override { return QStringLiteral("klipta.menuSymbol"); }
    bool isNull() override { return false; }

    // The renditions a menu that takes pictures (a D-Bus tray's) chooses
    // from: 16 points on screens of ratio 1 and 2.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {QSize(kMenuIconSize, kMenuIconSize), QSize(2 * kMenuIconSize, 2 * kMenuIconSize)};
    }
    // `size` is in pixels: the 16 point symbol drawn that many pixels wide
    // (never smaller than at ratio 1).
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal) override {
        const int side = std::min(size.width(), size.height());
        if (side <= 0) {
            return QPixmap();
        }
        const qreal ratio = std::max(1.0, static_cast<qreal>(side) / kMenuIconSize);
        return symbols::pixmap(symbol_, kMenuIconSize, tint(mode), ratio);
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        symbols::paint(*painter, QRectF(rect), symbol_, tint(mode));
    }

private:
    const QColor& tint(QIcon::Mode mode) const {
        switch (mode) {
            // A menu draws the row under the pointer in its "active" mode.
            case QIcon::Active:
            case QIcon::Selected:
                return highlighted_;
            case QIcon::Disabled:
                return disabled_;
            case QIcon::Normal:
                break;
        }
        return normal_;
    }

    SymbolName symbol_;
    QColor normal_;
    QColor highlighted_;
    QColor disabled_;
};

}  // namespace

QIcon menuSymbolIcon(const SymbolName& symbol, const QPalette& palette) {
    // Only whether the drawing is there, not whether it parses: parsing is
    // what the icon puts off until it is drawn.
    if (symbol.isEmpty() || !QFile::exists(symbols::resourcePath(symbol.name()))) {
        return QIcon();
    }
    return QIcon(new MenuSymbolEngine(symbol, palette));
}

namespace trayicon {

Colors colorsFor(std::optional<QColor> panelForeground, ColorScheme scheme) {
    const QColor light(0xf5, 0xf5, 0xf7);
    const QColor dark(0x1d, 0x1d, 0x1f);
    const QColor darkOutline(0, 0, 0, 150);
    const QColor lightOutline(255, 255, 255, 190);
    if (panelForeground && panelForeground->isValid()) {
        QColor glyph = *panelForeground;
        glyph.setAlpha(255);
        return Colors{glyph, glyph.lightnessF() >= 0.5 ? darkOutline : lightOutline};
    }
    return scheme == ColorScheme::dark ? Colors{light, darkOutline} : Colors{dark, lightOutline};
}

namespace {

QImage filled(QImage image, const QColor& color) {
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

// The tray icon drawn from its shape at exactly the size it is shown at.
// Trays size their icons as they like (22 × 30 in one panel, 26 or 28 in
// another); a fixed set of renditions would be scaled to those sizes and
// blur the thin glyph.
class TrayIconEngine : public TrayIconEngineBase {
public:
    TrayIconEngine(QIcon source, Colors colors)
        : source_(std::move(source)), colors_(std::move(colors)) {}

    QIconEngine* clone() const override { return new TrayIconEngine(source_, colors_); }
    QString key() const override { return QStringLiteral("klipta.tray"); }
    bool isNull() override { return source_.isNull(); }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        const QPaintDevice* device = painter->device();
        const qreal ratio = device != nullptr ? device->devicePixelRatio() : 1.0;
        const QSize pixels = actualSize(QSize(static_cast<int>(std::round(rect.width() * ratio)),
                                              static_cast<int>(std::round(rect.height() * ratio))),
                                        mode, state);
        if (pixels.isEmpty()) {
            return;
        }
        const QSizeF drawn = QSizeF(pixels) / ratio;
        const QPointF origin(rect.x() + (rect.width() - drawn.width()) / 2,
                             rect.y() + (rect.height() - drawn.height()) / 2);
        painter->drawImage(QRectF(origin, drawn), imageAt(pixels.width()));
    }

protected:
    QImage imageAt(int size) override {
        if (const auto cached = rendered_.find(size); cached != rendered_.end()) {
            return cached->second;
        }
        // Only the source's alpha counts: it is the glyph's shape.
        const QImage shape = source_.pixmap(QSize(size, size), 1.0)
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (shape.isNull()) {
            return shape;
        }
        // The outline: the shape widened by drawing it shifted all around,
        // then given the outline's colour (and its transparency) once.
        const QImage solid = filled(shape, Qt::black);
        QImage outline(shape.size(), QImage::Format_ARGB32_Premultiplied);
        outline.fill(Qt::transparent);
        {
            QPainter painter(&outline);
            const int width = outlineWidth(size);
            for (int dy = -width; dy <= width; ++dy) {
                for (int dx = -width; dx <= width; ++dx) {
                    painter.drawImage(dx, dy, solid);
                }
            }
        }
        QImage result = filled(std::move(outline), colors_.outline);
        {
            QPainter painter(&result);
            painter.drawImage(0, 0, filled(shape, colors_.glyph));
        }
        rendered_.emplace(size, result);
        return result;
    }

private:
    QIcon source_;
    Colors colors_;
    std::map<int, QImage> rendered_;
};

}  // namespace

QIcon render(const QIcon& source, const Colors& colors) {
    if (source.isNull()) {
        return source;
    }
    return QIcon(new TrayIconEngine(source, colors));
}

namespace {

// The glyph on a 22 × 22 grid, stroked 1.6 wide with round ends.
constexpr qreal kGlyphGrid = 22.0;
constexpr qreal kGlyphStroke = 1.6;

QPainterPath glyphPath() {
    // Four corner marks, each a line, a quarter circle of radius 1.5 turning
    // clockwise, and a line.
    const struct {
        QPointF from;
        QPointF bend;
        QRectF arc;
        qreal arcStart;
        QPointF to;
    } marks[] = {
        {{3, 8}, {3, 4.5}, {3, 3, 3, 3}, 180, {8, 3}},
        {{14, 3}, {17.5, 3}, {16, 3, 3, 3}, 90, {19, 8}},
        {{19, 14}, {19, 17.5}, {16, 16, 3, 3}, 0, {14, 19}},
        {{8, 19}, {4.5, 19}, {3, 16, 3, 3}, 270, {3, 14}},
    };
    QPainterPath path;
    for (const auto& mark : marks) {
        path.moveTo(mark.from);
        path.lineTo(mark.bend);
        path.arcTo(mark.arc, mark.arcStart, -90);
        path.lineTo(mark.to);
    }
    // The lens.
    path.addEllipse(QPointF(11, 11), 3, 3);
    return path;
}

class GlyphEngine : public TrayIconEngineBase {
public:
    QIconEngine* clone() const override { return new GlyphEngine; }
    QString key() const override { return QStringLiteral("klipta.trayGlyph"); }
    bool isNull() override { return false; }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const qreal side = std::min(rect.width(), rect.height());
        if (side <= 0) {
            return;
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.x() + (rect.width() - side) / 2,
                           rect.y() + (rect.height() - side) / 2);
        painter->scale(side / kGlyphGrid, side / kGlyphGrid);
        painter->setPen(QPen(Qt::black, kGlyphStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(glyphPath());
        painter->restore();
    }

protected:
    QImage imageAt(int side) override {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint(&painter, image.rect(), QIcon::Normal, QIcon::Off);
        return image;
    }
};

}  // namespace

QIcon glyph() {
    return QIcon(new GlyphEngine);
}

}  // namespace trayicon

TrayController::TrayController(std::function<StatusMenuState()> state, QObject* parent)
    : TrayController(std::move(state), QSystemTrayIcon::isSystemTrayAvailable(), parent) {
}

TrayController::TrayController(std::function<StatusMenuState()> state, bool trayAvailable,
                               QObject* parent)
    : QObject(parent),
      state_(std::move(state)),
      menu_(std::make_unique<QMenu>()),
      trayShape_(trayicon::glyph()) {
    tray_ = new QSystemTrayIcon(this);
    tray_->setToolTip(QStringLiteral("Klipta"));
    tray_->setContextMenu(menu_.get());
    // Disabled rows in plain text: styles etch them with a copy in the
    // palette's light colour, which blurs them on a dark menu.
    menu_->setPalette(withoutEtching(QPalette()));
    connect(menu_.get(), &QMenu::aboutToShow, this, &TrayController::menuAboutToShow);
    // A plain click opens the menu as well: the tray icon has no other use.
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) {
                    menu_->popup(QCursor::pos());
                }
            });
    if (!trayAvailable) {
        std::fputs(
            "Klipta: no system tray is available here, so its menu is shown in a small "
            "window instead. Closing the window hides it; starting klipta-app again shows "
            "it; its last row quits Klipta.\n",
            stderr);
        window_ = std::make_unique<StatusMenuWindow>();
        // The rows act as the menu's do; the window stays.
        connect(window_.get(), &StatusMenuWindow::triggered, this, &TrayController::trigger);
    }
    // A new theme replaces the application palette, which reaches the menu.
    menu_->installEventFilter(this);
    rebuildMenu();
    refreshIcons();
    tray_->show();
}

TrayController::~TrayController() {
    tray_->setContextMenu(nullptr);
}

void TrayController::presentWindow(bool activate) {
    if (!window_) {
        return;
    }
    Q_EMIT aboutToOpen();
    rebuildMenu();
    if (!window_->isVisible()) {
        // Where a tray's menu would open: the top right of the screen.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            const QSize size = window_->sizeHint();
            window_->move(area.right() - size.width() - kWindowMargin, area.top() + kWindowMargin);
        }
        // The window manager adds its frame around the window, and may move
        // it by as much.
        const QRect opening = QRect(window_->pos(), window_->sizeHint())
                                  .united(window_->frameGeometry())
                                  .marginsAdded(QMargins(kFrameAllowance, kFrameAllowance,
                                                         kFrameAllowance, kFrameAllowance));
        Q_EMIT windowOpening(opening);
    }
    window_->setAttribute(Qt::WA_ShowWithoutActivating, !activate);
    window_->show();
    window_->raise();
    if (activate) {
        window_->activateWindow();
    }
}

void TrayController::menuAboutToShow() {
    Q_EMIT aboutToOpen();
    rebuildMenu();
}

namespace {

// The action a row of the menu reports, kept on the row's QAction.
constexpr const char* kRowActionProperty = "kliptaStatusMenuAction";

}  // namespace

void TrayController::rebuildMenu() {
    const QList<StatusMenuEntry> entries = statusMenuEntries(state_());
    if (entries == entries_ && !menu_->isEmpty()) {
        return;
    }
    entries_ = entries;
    if (window_) {
        window_->setEntries(entries_);
    }

    // A row that stays keeps its action, so that it keeps its place in the
    // tray host's copy of the menu: a host names the row clicked by the id
    // it read, and a menu rebuilt under it (a permission reading that ends
    // while the menu is open) would drop the click. Rows that come or go
    // and the separators are made anew.
    std::map<StatusMenuAction, QAction*> rows;
    for (QAction* action : menu_->actions()) {
        const QVariant kept = action->property(kRowActionProperty);
        if (kept.isValid()) {
            rows.emplace(static_cast<StatusMenuAction>(kept.toInt()), action);
        } else {
            menu_->removeAction(action);
            delete action;
        }
    }
    QList<QAction*> wanted;
    for (const StatusMenuEntry& entry : entries_) {
        if (entry.isSeparator) {
            auto* separator = new QAction(menu_.get());
            separator->setSeparator(true);
            wanted << separator;
            continue;
        }
        QAction* action = nullptr;
        if (const auto row = rows.find(entry.action); row != rows.end()) {
            action = row->second;
            rows.erase(row);
        } else {
            action = new QAction(menu_.get());
            action->setProperty(kRowActionProperty, static_cast<int>(entry.action));
            const StatusMenuAction what = entry.action;
            connect(action, &QAction::triggered, this, [this, what] { trigger(what); });
        }
        action->setText(entry.title);
        action->setData(entry.symbol.name());
        action->setIcon(menuSymbolIcon(entry.symbol, menu_->palette()));
        // The keys are shown as a hint only: the global shortcuts are
        // registered elsewhere, and the settings and quit keys work in every
        // window (KeyEquivalents), so the menu must not take them.
        action->setShortcut(entry.shortcut);
        action->setShortcutContext(Qt::WidgetShortcut);
        action->setEnabled(entry.enabled);
        wanted << action;
    }
    for (const auto& [what, gone] : rows) {
        menu_->removeAction(gone);
        delete gone;
    }
    // The rows that stayed are in the menu in their order; the new actions
    // go in between them (moving one would make it anew in the host's copy).
    for (int i = 0; i < wanted.size(); ++i) {
        const QList<QAction*> shown = menu_->actions();
        if (shown.value(i) != wanted[i]) {
            menu_->insertAction(shown.value(i), wanted[i]);
        }
    }
}

void TrayController::followAppearance() {
    refreshTrayIcon();
}

void TrayController::refreshTrayIcon() {
    std::optional<QColor> panelForeground;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (const std::optional<SystemTrayColors> colors = systemtray::readColors()) {
            panelForeground = colors->foreground;
        }
    }
    // The application palette: the menu's follows it, but a hidden menu
    // takes a new one only when it is shown.
    tray_->setIcon(trayicon::render(
        trayShape_, trayicon::colorsFor(panelForeground, appearance::colorScheme(nullptr))));
}

void TrayController::refreshIcons() {
    refreshTrayIcon();
    for (QAction* action : menu_->actions()) {
        if (!action->isSeparator()) {
            action->setIcon(menuSymbolIcon(SymbolName::fromString(action->data().toString()),
                                           menu_->palette()));
        }
    }
}

bool TrayController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == menu_.get() && event->type() == QEvent::PaletteChange) {
        refreshIcons();
    }
    return QObject::eventFilter(watched, event);
}

void TrayController::trigger(StatusMenuAction action) {
    if (action != StatusMenuAction::none) {
        Q_EMIT actionTriggered(action);
    }
}

}  // namespace klipta
