// Smart selection in the running application on a real X server: the smart
// capture is started from the status menu, as a person would through the
// desktop's tray, the pointer hovers a real window, and a click captures what
// the overlay outlines.

#include <utility>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/XcbConnection.h"
#include "support/ClientWindows.h"
#include "support/LaunchedApp.h"
#include "support/OverlayWindows.h"
#include "support/SavedScreenshots.h"
#include "support/StatusMenuHost.h"
#include "support/XTestPointer.h"

namespace klipta {
namespace {

using test::mappedOverlayWindows;

QImage screen() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
        QImage::Format_RGB32);
}

// The clear (undimmed) area around `inside` on the overlay: how far the
// screen still shows the picture as it was before the overlay, along the row
// and the column through `inside`.
QRect clearAreaAround(const QImage& now, const QImage& before, QPoint inside) {
    const auto same = [&](int x, int y) { return now.pixel(x, y) == before.pixel(x, y); };
    if (!now.rect().contains(inside) || !same(inside.x(), inside.y())) {
        return {};
    }
    int left = inside.x();
    while (left > 0 && same(left - 1, inside.y())) {
        --left;
    }
    int right = inside.x();
    while (right + 1 < now.width() && same(right + 1, inside.y())) {
        ++right;
    }
    int top = inside.y();
    while (top > 0 && same(inside.x(), top - 1)) {
        --top;
    }
    int bottom = inside.y();
    while (bottom + 1 < now.height() && same(inside.x(), bottom + 1)) {
        ++bottom;
    }
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// How many pixels of two images of one size differ in colour (alpha aside).
int differingPixels(const QImage& a, const QImage& b) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            count += qRgb(qRed(a.pixel(x, y)), qGreen(a.pixel(x, y)), qBlue(a.pixel(x, y))) !=
                     qRgb(qRed(b.pixel(x, y)), qGreen(b.pixel(x, y)), qBlue(b.pixel(x, y)));
        }
    }
    return count;
}

// A window in one flat colour: nothing in it is smaller than the window, so
// the window is what the pointer designates.
class TestWindow : public QWidget {
public:
    TestWindow() { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(70, 140, 210));
    }
};

TEST(SmartSelectionEndToEndTest, HoveringAWindowOutlinesItAndAClickCapturesTheOutlinedArea) {
    test::XTestPointer pointer;
    ASSERT_TRUE(pointer.isReady());
    test::StatusMenuHost tray;
    ASSERT_TRUE(tray.isReady()) << "no private session bus for the tray host";

    TestWindow target;
    target.setWindowTitle(QStringLiteral("smart-selection target"));
    target.setGeometry(260, 180, 520, 360);
    target.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
    // The picture the overlay is compared with is taken once the window
    // manager has made the window active and the screen is still: a frame
    // redrawn later would differ from it and cut the clear area short.
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return test::clientWindowIsActive(QStringLiteral("smart-selection target")); }, 15000))
        << "the target window never became the active one";
    const QRect client(target.mapToGlobal(QPoint(0, 0)), target.size());
    pointer.moveTo(client.topLeft() + QPoint(60, 50));
    QImage before = screen();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QTest::qWait(100);
            const QImage previous = std::exchange(before, screen());
            return previous == before;
        },
        15000))
        << "the screen never settled";

    test::LaunchedApp app;
    const QString saveFolder = app.home() + QStringLiteral("/shots");
    QDir().mkpath(saveFolder);
    app.writeSettings(QStringLiteral(R"({"onboarding.progress": "completed",
        "labs.agentCLI.enabled": false, "labs.smartSelection.enabled": true,
        "capture.after.showPreview": false, "capture.after.save": true,
        "capture.saveDirectoryPath": "%1"})")
                          .arg(saveFolder)
                          .toUtf8());
    app.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), tray.busAddress());
    QProcess& process = app.start(app.first());
    ASSERT_TRUE(process.waitForStarted(5000));

    // The application puts its status item into the tray; choose the smart
    // capture from its menu.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tray.items().isEmpty(); }, test::kAppWaitMs))
        << "the status item never reached the tray";
    ASSERT_TRUE(tray.choose(QStringLiteral("智能选区（实验）")))
        << "no smart-selection entry in the status menu";
    ASSERT_TRUE(QTest::qWaitFor([] { return mappedOverlayWindows() == 1; }, 20000))
        << "the overlay did not come up";

    // Hover the window: smart selection finds it and the overlay outlines
    // it, the rest of the screen dimmed. While detection runs, a glow along
    // the inside of the outline covers the window's edges, so the clear area
    // is only compared once it holds the window's content.
    const QPoint centre = client.center();
    QRect outlined;
    int moves = 0;
    const bool found = QTest::qWaitFor(
        [&] {
            pointer.moveTo(client.topLeft() + QPoint(60 + ++moves % 2, 50));
            const QRect now = clearAreaAround(screen(), before, centre);
            const bool settled = !now.isNull() && now == outlined;
            outlined = now;
            QTest::qWait(200);
            return settled && outlined.width() < before.width() &&
                   outlined.contains(client.adjusted(4, 4, -4, -4));
        },
        30000);
    ASSERT_TRUE(found) << "the window under the pointer was never outlined with its content "
                          "clear; last clear area: "
                       << outlined.x() << "," << outlined.y() << " " << outlined.width() << "x"
                       << outlined.height();
    EXPECT_LE(outlined.width(), client.width() + 40) << "and no more than the window";
    EXPECT_LE(outlined.height(), client.height() + 40);

    // A click captures the outlined area, saved as it was on screen.
    pointer.button(1, true);
    pointer.button(1, false);
    const QImage saved = test::waitForTheOnlySavedScreenshot(saveFolder, 30000);
    ASSERT_FALSE(saved.isNull()) << "no screenshot was saved";
    ASSERT_EQ(saved.size(), outlined.size());
    // Rounded corners may be cut away; the rest is the area as it was.
    const QRect inner = QRect(QPoint(0, 0), outlined.size()).adjusted(16, 16, -16, -16);
    EXPECT_EQ(differingPixels(saved.copy(inner), before.copy(inner.translated(outlined.topLeft()))),
              0);
    EXPECT_TRUE(QTest::qWaitFor([] { return mappedOverlayWindows() == 0; }, 15000));
}

}  // namespace
}  // namespace klipta
