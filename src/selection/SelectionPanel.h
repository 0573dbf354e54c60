#pragma once

#include <memory>

#include <QPointer>
#include <QWidget>

#include "selection/FrozenPicture.h"
#include "selection/SelectionView.h"

class QScreen;

namespace klipta {

// The overlay window of one screen: frameless, above everything, never
// focused and left alone by the window manager, showing that screen's frozen
// picture pixel for pixel. Its SelectionView on top takes the pointer and
// draws the selection. Handed to a frozen-screen cover it loses the view and
// keeps the bare picture up, swallowing clicks, until it is closed.
class SelectionPanel final : public QWidget {
    Q_OBJECT

public:
    // A panel without a picture is translucent: the live screen shows through
    // its dimming where a compositor blends it.
    SelectionPanel(QScreen* screen, std::shared_ptr<FrozenPicture> picture);
    ~SelectionPanel() override;

    // The screen's frame in global points, as when the panel was made.
    QRectF globalFrame() const { return frame_; }
    // True when the panel shows a frozen picture.
    bool isOpaquePanel() const { return picture_ && !picture_->isNull(); }
    const std::shared_ptr<FrozenPicture>& picture() const { return picture_; }

    SelectionView* selectionView() const { return view_.data(); }
    void setSelectionView(SelectionView* view) { view_ = view; }

    // Turns the panel into an inert cover surface: the view goes, the
    // pointer is the plain arrow, clicks are swallowed; painted at once.
    void becomeCover();
    // Drops the picture at once (the window shows nothing more).
    void releasePicture();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QRectF frame_;
    std::shared_ptr<FrozenPicture> picture_;
    QPointer<SelectionView> view_;
};

// Paints `rect` (logical, inside `image`'s logical size) of `image` onto the
// painter's device as a plain copy of pixels.
void blitPicture(QPainter& painter, const QImage& image, const QRect& rect);

}  // namespace klipta
