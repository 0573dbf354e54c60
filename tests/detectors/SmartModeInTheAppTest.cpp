// Smart selection in the running application, on a real X server: a window
// drawn like an application's (toolbar, sidebar, cards, buttons, a field) is
// on screen, the tray menu starts smart selection, the pointer rests on a
// part of the window and a click captures what smart selection outlined there.

#include <algorithm>
#include <iterator>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "detectors/fixtures/SyntheticWindow.h"
#include "platform/XcbConnection.h"
#include "support/LaunchedApp.h"
#include "support/OverlayWindows.h"
#include "support/SavedScreenshots.h"
#include "support/StatusMenuHost.h"
#include "support/WindowManagerSync.h"
#include "support/XTestPointer.h"

namespace klipta {
namespace {

// The synthetic window's content in a real top-level window; the window
// manager draws its frame, so the content has square corners.
class SyntheticWindowWidget : public QWidget {
public:
    SyntheticWindowWidget() {
        content.windowRadius = 0;
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFixedSize(content.frame.size().toSize());
    }

    fixtures::SyntheticWindow content;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        content.paint(painter, 1.0 / devicePixelRatioF());
    }
};

using test::overlayIsUp;

class SmartModeInTheAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tray.isReady()) << "no private session bus for the tray host";
        ASSERT_TRUE(pointer.isReady());
        saveFolder = app.home() + QStringLiteral("/shots");
        QDir().mkpath(saveFolder);
        app.writeSettings(QStringLiteral(R"({"onboarding.progress": "completed",
            "labs.agentCLI.enabled": false, "labs.smartSelection.enabled": true,
            "capture.after.showPreview": false, "capture.after.save": true,
            "capture.saveDirectoryPath": "%1"})")
                              .arg(saveFolder)
                              .toUtf8());
        app.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), tray.busAddress());
        ASSERT_TRUE(app.start(app.first()).waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tray.items().isEmpty(); }, test::kAppWaitMs))
            << "the application's status item never reached the tray";

        window.move(200, 120);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Framed and placed by the window manager, and drawn, before a
        // capture freezes the screen.
        ASSERT_TRUE(test::syncWithWindowManager());
    }

    QStringList saved() const { return test::savedScreenshots(saveFolder); }

    // The screen around the window, where the overlay outlines its parts and
    // the glow over the analysed window moves (a whole screen takes too long
    // to read in a sanitized build to watch it move).
    QRect watchedArea() const {
        return window.frameGeometry()
            .adjusted(-8, -8, 8, 8)
            .intersected(QGuiApplication::primaryScreen()->geometry());
    }
    static QImage grab(QRect area) {
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // Starts smart selection from the tray menu with the pointer at `point`
    // and clicks once the overlay shows `expected` picked (both in window
    // points). Returns the saved screenshot, or nothing when the overlay
    // never showed that.
    QImage captureAt(QPointF point, QRectF expected) {
        for (const QString& file : saved()) {
            QFile::remove(saveFolder + QLatin1Char('/') + file);
        }
        const QPoint at = window.mapToGlobal(point.toPoint());
        pointer.moveTo(at);
        const QRect area = watchedArea();
        const QImage before = grab(area);
        if (!tray.chooseUntil(QStringLiteral("智能选区（实验）"), overlayIsUp, 15000)) {
            ADD_FAILURE() << "the overlay did not come up";
            return {};
        }
        pointer.moveTo(at + QPoint(1, 0));
        pointer.moveTo(at);
        const QRect picked = expected.translated(window.mapToGlobal(QPoint(0, 0))).toRect();
        if (!waitUntilShownAsPicked(picked, area, before)) {
            ADD_FAILURE() << "the overlay did not settle on the expected part";
            return {};
        }
        pointer.button(1, true);
        pointer.button(1, false);
        const QImage image = test::waitForTheOnlySavedScreenshot(saveFolder, 20000);
        EXPECT_FALSE(image.isNull()) << "no screenshot was saved";
        EXPECT_TRUE(QTest::qWaitFor([] { return !overlayIsUp(); }, 15000));
        return image.convertToFormat(QImage::Format_RGB32);
    }

    // Waits as a person would: until the overlay shows `picked` (global) as
    // it was on screen while what lies just around it is dimmed, and nothing
    // in `area` moves any more (the glow over the analysed window moves while
    // the analysis goes on, and a later result may pick a smaller part).
    static bool waitUntilShownAsPicked(QRect picked, QRect area, const QImage& before) {
        const QRect rect = picked.translated(-area.topLeft());
        const QPoint inside(rect.center().x(), rect.top() + rect.height() * 3 / 4);
        const QPoint around[] = {{rect.left() - 4, inside.y()},
                                 {rect.right() + 4, inside.y()},
                                 {rect.center().x(), rect.top() - 4},
                                 {rect.center().x(), rect.bottom() + 4}};
        QImage last;
        int unchanged = 0;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60000) {
            QTest::qWait(150);
            const QImage now = grab(area);
            unchanged = now == last ? unchanged + 1 : 0;
            last = now;
            const bool dimmedAround =
                std::any_of(std::begin(around), std::end(around), [&](QPoint p) {
                    return now.rect().contains(p) && now.pixel(p) != before.pixel(p);
                });
            if (unchanged >= 3 && dimmedAround && now.pixel(inside) == before.pixel(inside)) {
                return true;
            }
        }
        return false;
    }

    test::StatusMenuHost tray;
    test::XTestPointer pointer;
    test::LaunchedApp app;
    SyntheticWindowWidget window;
    QString saveFolder;
};

TEST_F(SmartModeInTheAppTest, PicksTheToolbarSidebarCardsButtonsAndFieldOfAWindow) {
    const fixtures::SyntheticWindow& w = window.content;
    const fixtures::Element& button = w.buttons.front();
    const fixtures::Element& card = w.cards.front();
    const double divider = w.toolbarHeight + 1;
    // The window manager's title bar is too low for a band of its own: the
    // toolbar's band reaches up to the frame's border.
    const double titleBar = window.geometry().top() - window.frameGeometry().top() -
                            (window.geometry().left() - window.frameGeometry().left());
    struct Case {
        const char* what;
        QPointF pointer;  // window points
        QRectF expected;  // window points
        QColor inside;
    };
    const Case cases[] = {
        {"a toolbar button", button.rect.center(), button.rect, QColor(0, 110, 230)},
        {"a card, beside its button", card.rect.topLeft() + QPointF(200, 40), card.rect,
         QColor(240, 241, 244)},
        {"the text field", w.textField.rect.center(), w.textField.rect, Qt::white},
        {"the toolbar",
         {100, w.toolbarHeight / 2},
         {0, -titleBar, w.frame.width(), titleBar + w.toolbarHeight},
         QColor(236, 236, 238)},
        {"the sidebar",
         {w.sidebarWidth / 2, 300},
         {0, divider, w.sidebarWidth, w.frame.height() - divider},
         QColor(245, 245, 247)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage image = captureAt(c.pointer, c.expected);
        ASSERT_FALSE(image.isNull()) << "nothing was captured";
        EXPECT_NEAR(image.width(), c.expected.width(), 1);
        EXPECT_NEAR(image.height(), c.expected.height(), 1);
        EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() * 3 / 4), c.inside);
    }
}

}  // namespace
}  // namespace klipta
