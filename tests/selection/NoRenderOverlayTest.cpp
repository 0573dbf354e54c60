// The selection overlay on an X server without the Render extension (set
// for this executable through KLIPTA_XVFB_ARGS): the server cannot paint the
// frozen picture into the overlay's window or blend anything over it, so
// the application paints every pixel itself. The overlay still shows the
// screen as it was, darkened, and a drag saves exactly what it showed.

#include <xcb/render.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/XcbConnection.h"
#include "support/LaunchedApp.h"
#include "support/OverlayWindows.h"
#include "support/PatternWindow.h"
#include "support/SavedScreenshots.h"
#include "support/XTestKeyboard.h"
#include "support/XTestPointer.h"

namespace klipta {
namespace {

QImage screen() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
        QImage::Format_RGB32);
}

// The first pixel of `area` where `shown` is not `before` under black at
// `alpha` (one step apart allowed for rounding); empty when there is none.
QString firstUndimmed(const QImage& shown, const QImage& before, const QRect& area, double alpha) {
    QImage expected = before.copy(area);
    {
        QPainter painter(&expected);
        QColor shade(Qt::black);
        shade.setAlphaF(float(alpha));
        painter.fillRect(expected.rect(), shade);
    }
    for (int y = 0; y < area.height(); ++y) {
        for (int x = 0; x < area.width(); ++x) {
            const QRgb a = shown.pixel(area.x() + x, area.y() + y);
            const QRgb b = expected.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 1 || std::abs(qGreen(a) - qGreen(b)) > 1 ||
                std::abs(qBlue(a) - qBlue(b)) > 1) {
                return QStringLiteral("(%1, %2): %3 vs %4")
                    .arg(area.x() + x)
                    .arg(area.y() + y)
                    .arg(a, 8, 16)
                    .arg(b, 8, 16);
            }
        }
    }
    return {};
}

TEST(NoRenderOverlayTest, TheOverlayShowsTheScreenDarkenedAndADragSavesWhatItShowed) {
    auto x = XcbConnection::open();
    ASSERT_NE(x, nullptr);
    const xcb_query_extension_reply_t* render = xcb_get_extension_data(x->get(), &xcb_render_id);
    ASSERT_TRUE(render == nullptr || !render->present) << "the server offers Render";

    test::LaunchedApp app;
    const QString saveFolder = app.saveEveryCaptureAtOnce();
    QProcess& process = app.start(app.first());
    ASSERT_TRUE(process.waitForStarted(5000));
    test::XTestKeyboard keyboard;
    test::XTestPointer pointer;
    ASSERT_TRUE(keyboard.isReady());
    ASSERT_TRUE(pointer.isReady());

    test::PatternWindow pattern;
    pattern.setGeometry(200, 150, 700, 500);
    pattern.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pattern));
    const QRect placed(pattern.mapToGlobal(QPoint(0, 0)), pattern.size());
    const QImage drawn = pattern.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen().copy(placed) == drawn; }, 10000))
        << "the window's picture did not reach the screen";
    const QImage before = screen();

    pointer.moveTo(placed.topLeft() + QPoint(40, 40));
    ASSERT_TRUE(test::openOverlayWithShortcut(keyboard, app.first().processId(), 'a'));
    // Away from the pointer's guides and badge and from the HUD: the
    // picture under the idle darkness.
    const QRect away(placed.topLeft() + QPoint(300, 200), QSize(300, 200));
    const bool dimmed = QTest::qWaitFor(
        [&] { return firstUndimmed(screen(), before, away, 0.2).isEmpty(); }, 10000);
    EXPECT_TRUE(dimmed) << firstUndimmed(screen(), before, away, 0.2).toStdString();

    test::expectADragSavesWhatWasShown(pointer, placed.topLeft() + QPoint(57, 33),
                                       placed.topLeft() + QPoint(618, 444), before, saveFolder);
}

}  // namespace
}  // namespace klipta
