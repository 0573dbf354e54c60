// The screen layer on a server without the optional extensions it can go
// without (shared memory, Composite, Damage, X-Resource, RandR), as remote or
// old servers are: only what needs a missing extension is refused, with a
// clear message; everything else works and the connection stays up. This
// executable's sessions start the server so (KLIPTA_XVFB_ARGS).

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>

#include <QPainter>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/X11ScreenService.h"
#include "platform/XcbConnection.h"
#include "support/CapturedLog.h"
#include "support/PatternWindow.h"

namespace klipta {
namespace {

// The lines of `log` that say the server lacks the extension `name` (any,
// when empty).
QStringList linesNaming(const QStringList& log, const QString& name) {
    QStringList found;
    for (const QString& line : log) {
        if (line.contains(QStringLiteral("The X server has no ") + name)) {
            found << line;
        }
    }
    return found;
}

TEST(X11BareServerTest, OnlyWhatNeedsAMissingExtensionIsRefused) {
    {
        auto x = XcbConnection::open();
        ASSERT_NE(x, nullptr);
        for (xcb_extension_t* extension :
             {&xcb_shm_id, &xcb_composite_id, &xcb_damage_id, &xcb_res_id, &xcb_randr_id}) {
            const xcb_query_extension_reply_t* reply = xcb_get_extension_data(x->get(), extension);
            ASSERT_TRUE(reply == nullptr || !reply->present) << "the server offers it";
        }
    }

    std::unique_ptr<X11ScreenService> screen;
    const QStringList log = test::logOf([&] { screen = X11ScreenService::open(); });
    ASSERT_NE(screen, nullptr);
    // Each missing extension is named once, with what goes without it.
    for (const char* name : {"MIT-SHM", "Composite", "DAMAGE", "X-Resource", "RANDR"}) {
        EXPECT_EQ(linesNaming(log, QString::fromLatin1(name)).size(), 1)
            << name << " in:\n"
            << log.join('\n').toStdString();
    }
    std::unique_ptr<X11ScreenService> again;
    EXPECT_TRUE(
        linesNaming(test::logOf([&] { again = X11ScreenService::open(); }), QStringLiteral(""))
            .isEmpty())
        << "said once for the whole process";

    const QList<CapturableDisplay> displays = screen->displays();
    ASSERT_EQ(displays.size(), 1);
    EXPECT_EQ(displays.front().frame, QRectF(0, 0, 1920, 1080)) << "the whole screen";

    test::PatternWindow pattern;
    pattern.setWindowTitle(QStringLiteral("Klipta bare server"));
    pattern.setGeometry(150, 120, 400, 300);
    pattern.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pattern));
    const QImage drawn = pattern.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRectF where(pattern.mapToGlobal(QPoint(0, 0)), QSizeF(pattern.size()));
    // Pixels through plain GetImage, exactly as drawn.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return screen->captureRegion(displays.front(), where, 1, {})
                       .convertToFormat(QImage::Format_RGB32) == drawn;
        },
        10000));
    EXPECT_FALSE(screen->usesSharedMemory());
    const FrozenDisplayPicture frozen = screen->freezeDisplay(displays.front(), 1, {});
    EXPECT_EQ(frozen.image.copy(where.toRect()).convertToFormat(QImage::Format_RGB32), drawn);

    const QList<CapturableWindow> windows = screen->onScreenWindows();
    const auto listed = std::find_if(windows.begin(), windows.end(),
                                     [&](const auto& w) { return w.windowID == pattern.winId(); });
    ASSERT_NE(listed, windows.end()) << "listed from the window manager's list";
    EXPECT_EQ(listed->ownerPID, static_cast<std::int32_t>(QCoreApplication::applicationPid()))
        << "from _NET_WM_PID";

    // A window alone needs Composite: refused, saying so.
    try {
        screen->captureWindow(static_cast<std::uint32_t>(pattern.winId()), 1, false);
        ADD_FAILURE() << "captured without Composite";
    } catch (const ScreenError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("Composite")))
            << error.message().toStdString();
    }
    EXPECT_EQ(screen->displays().size(), 1) << "the connection is still up";
    EXPECT_EQ(
        screen->captureRegion(displays.front(), where, 1, {}).convertToFormat(QImage::Format_RGB32),
        drawn);
}

}  // namespace
}  // namespace klipta
