/*
 * Checks that what Qt draws reaches the X server's root window, and that a window manager has
 * announced itself there. The first test shows a frameless window of one colour and polls its
 * centre through rootPixel, which reads the root and so sees whatever is on top at that point.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include "platform/XcbConnection.h"

namespace klipta {
namespace {

class SolidWidget : public QWidget {
public:
    explicit SolidWidget(QColor color) : color_(color) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), color_);
    }

private:
    QColor color_;
};

// Reads one pixel of the root window the way the capture backend will.
std::optional<QRgb> rootPixel(XcbConnection& x, int px, int py) {
    const auto cookie = xcb_get_image(x.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, x.root(),
                                      static_cast<int16_t>(px), static_cast<int16_t>(py), 1, 1,
                                      ~0u);
    XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(x.get(), cookie, nullptr));
    // The reply is null when the server refuses the request, as it does for a pixel outside the
    // root; the length check keeps the byte reads below within the data.
    if (!reply || xcb_get_image_data_length(reply.get()) < 4) {
        return std::nullopt;
    }
    const uint8_t* data = xcb_get_image_data(reply.get());
    return qRgb(data[2], data[1], data[0]);  // BGRX on little-endian 24/32-bit visuals
}

TEST(X11HarnessTest, AWindowDrawnByQtIsReadBackThroughXcb) {
    auto x = XcbConnection::open();
    ASSERT_NE(x, nullptr) << "no X server";

    SolidWidget widget(QColor(200, 30, 60));
    widget.setWindowFlag(Qt::FramelessWindowHint);
    widget.setGeometry(100, 120, 160, 90);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));

    // The window manager may still be placing the window: poll briefly.
    std::optional<QRgb> pixel;
    const QPoint centre = widget.geometry().center();
    // At most 50 tries 20 ms apart, about a second. The last colour read stays in pixel, so a
    // mismatch is reported with it.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QCoreApplication::processEvents();
        pixel = rootPixel(*x, centre.x(), centre.y());
        if (pixel && *pixel == qRgb(200, 30, 60)) {
            break;
        }
        QTest::qWait(20);
    }
    ASSERT_TRUE(pixel.has_value());
    EXPECT_EQ(QColor(*pixel), QColor(200, 30, 60));
}

TEST(X11HarnessTest, AWindowManagerIsRunning) {
    auto x = XcbConnection::open();
    ASSERT_NE(x, nullptr);
    const xcb_atom_t check = x->atom("_NET_SUPPORTING_WM_CHECK");
    // The length 1 counts 32-bit units, so one window id comes back as 4 bytes. An unset property
    // still gives a reply, with length 0.
    const auto cookie = xcb_get_property(x->get(), 0, x->root(), check, XCB_ATOM_WINDOW, 0, 1);
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(x->get(), cookie, nullptr));
    ASSERT_TRUE(reply);
    EXPECT_EQ(xcb_get_property_value_length(reply.get()), 4);
}

}  // namespace
}  // namespace klipta
