#include <QPainter>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/ServerFence.h"
#include "platform/XcbConnection.h"

namespace klipta {
namespace {

class SolidWidget : public QWidget {
public:
    QColor color = Qt::black;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), color);
    }
};

std::optional<QRgb> rootPixel(XcbConnection& x, QPoint at) {
    const auto cookie =
        xcb_get_image(x.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, x.root(), static_cast<int16_t>(at.x()),
                      static_cast<int16_t>(at.y()), 1, 1, ~0u);
    XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(x.get(), cookie, nullptr));
    if (!reply || xcb_get_image_data_length(reply.get()) < 4) {
        return std::nullopt;
    }
    const uint8_t* data = xcb_get_image_data(reply.get());
    return qRgb(data[2], data[1], data[0]);
}

// The answer comes on a later turn, once the server holds what the toolkit
// had sent (a frame just painted is on screen for any other client), and
// never for a context that went before it.
TEST(ServerFenceX11Test, AnswersOnceTheServerHasWhatWasSentAndNotForAGoneContext) {
    auto x = XcbConnection::open();
    ASSERT_NE(x, nullptr) << "no X server";
    SolidWidget widget;
    widget.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    widget.setGeometry(40, 50, 120, 80);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    const std::unique_ptr<ServerFence> fence = makeToolkitServerFence();
    QObject context;

    for (const QColor color : {QColor(200, 30, 60), QColor(20, 160, 90)}) {
        widget.color = color;
        widget.repaint();
        bool answered = false;
        fence->afterSentRequests(&context, [&] { answered = true; });
        EXPECT_FALSE(answered) << "never from inside the call";
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }));
        EXPECT_EQ(rootPixel(*x, widget.geometry().center()), color.rgb());
    }

    bool late = false;
    {
        QObject gone;
        fence->afterSentRequests(&gone, [&] { late = true; });
    }
    // Answers come in order: once a later one is in, the gone one's was due.
    bool after = false;
    fence->afterSentRequests(&context, [&] { after = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return after; }));
    EXPECT_FALSE(late);
}

}  // namespace
}  // namespace klipta
