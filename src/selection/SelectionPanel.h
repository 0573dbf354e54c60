#pragma once

#include <chrono>
#include <memory>

#include <QList>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "platform/IdleExpiry.h"
#include "selection/FrozenPicture.h"
#include "selection/SelectionView.h"

namespace klipta {

class OverlaySelectionController;

// The overlay window of one screen: frameless, above everything, never
// focused and left alone by the window manager, showing that screen's frozen
// picture pixel for pixel. Its SelectionView on top takes the pointer and
// draws the selection. Handed to a frozen-screen cover it hides the view and
// keeps the bare picture up, swallowing clicks, until it is closed.
//
// A panel outlives one overlay: closed, it drops its picture and waits hidden
// in a SelectionPanelPool for the next one, keeping the pixels of its window
// for a while so that an overlay soon after appears without first touching a
// screen's worth of fresh memory.
class SelectionPanel final : public QWidget {
    Q_OBJECT

public:
    // An opaque panel shows pictures; one that is not is translucent (the
    // live screen shows through its dimming where a compositor blends it).
    SelectionPanel(QScreen* screen, bool opaque);
    ~SelectionPanel() override;

    QScreen* panelScreen() const { return screen_.data(); }
    // The screen's frame in global points, as when the panel was made.
    QRectF globalFrame() const { return frame_; }
    // True when the panel shows a frozen picture.
    bool isOpaquePanel() const { return opaque_ && !picture_.isNull(); }
    // True when the window is made for pictures (no see-through background).
    bool isMadeOpaque() const { return opaque_; }
    const FrozenPicture& picture() const { return picture_; }

    // The interactive view; none while the panel is a cover or idle.
    SelectionView* selectionView() const { return interactive_ ? view_.data() : nullptr; }

    // Makes the panel the overlay's over `picture`, its view following
    // `controller`. Not shown yet.
    void present(FrozenPicture picture, OverlaySelectionController* controller);
    // True while the display server paints the picture into the window
    // straight from its own copy: the window has no buffer of its size on
    // either side, and this process draws only what lies over the picture.
    bool paintsOnServer() const { return serverPainted_; }
    // Repaints `region` (widget coordinates) through the server on the next
    // turn, once the window is on screen.
    void serverUpdate(const QRegion& region);
    // Turns the panel into an inert cover surface: the view goes, the
    // pointer is the plain arrow, clicks are swallowed; painted at once.
    void becomeCover();
    // Hidden and without a picture, ready to be presented again.
    void retire();
    // Makes the window, maps it once out of sight and loads the fonts of a
    // first frame, so that its first overlay does not wait for them. Its
    // buffer is not made: that waits for the first paint.
    void warmUp();
    // Lets the window's buffer go once the panel has waited hidden for
    // `after` (the next overlay stops the wait): the X server keeps a
    // screen's worth of memory for a buffer it has shown. The next paint
    // makes a buffer of the window's size again.
    void releaseBufferAfter(std::chrono::milliseconds after);
    // True while the panel keeps a buffer of its window's size.
    bool holdsBuffer();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    QPaintEngine* paintEngine() const override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // Paints the picture through the server from now on, or through the
    // window's own buffer.
    void setServerPainted(bool on);
    void paintOnServerNow();

    ShowRepaintFilter showRepaint_;
    QPointer<QScreen> screen_;
    QRectF frame_;
    bool opaque_;
    FrozenPicture picture_;
    QPointer<SelectionView> view_;
    IdleExpiry::Subscription bufferRelease_;
    bool interactive_ = false;
    bool serverPainted_ = false;
    // The window is on screen: what the server paints into it shows.
    bool exposed_ = false;
    QRegion serverDirty_;
    bool serverPaintQueued_ = false;
};

// The panels that wait between overlays, one per screen and kind at most.
// Panels whose screen went away or changed its frame are not reused.
class SelectionPanelPool {
public:
    // How long a panel given back keeps its window's buffer: overlays in a
    // row reuse it, a fresh one costs the next overlay its first touch.
    static constexpr std::chrono::milliseconds kBufferLifetime = IdleExpiry::kLifetime;

    explicit SelectionPanelPool(std::chrono::milliseconds bufferLifetime = kBufferLifetime)
        : bufferLifetime_(bufferLifetime) {}
    ~SelectionPanelPool();
    SelectionPanelPool(const SelectionPanelPool&) = delete;
    SelectionPanelPool& operator=(const SelectionPanelPool&) = delete;

    // A retired panel for `screen`, or a new one.
    SelectionPanel* take(QScreen* screen, bool opaque);
    // Takes a retired panel back (or deletes it, when one like it waits); it
    // keeps its buffer for the buffer lifetime.
    void giveBack(SelectionPanel* panel);
    // Makes a warmed-up opaque panel wait for each of `screens` that has
    // none.
    void warmUp(const QList<QScreen*>& screens);

    int idleCount() const;

private:
    // Keeps `panel` waiting; false when one like it waits already.
    bool park(SelectionPanel* panel);

    std::chrono::milliseconds bufferLifetime_;
    QList<QPointer<SelectionPanel>> idle_;
};

// Retires `panels` at once (hidden, pictures dropped) and hands them to
// `pool`, or deletes them when the pool is gone.
void closePanels(const QList<SelectionPanel*>& panels,
                 const std::weak_ptr<SelectionPanelPool>& pool);

}  // namespace klipta
