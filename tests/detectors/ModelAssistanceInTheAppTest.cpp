// The semantic model in the running application, on a real X server: with
// the committed test network named by the environment, smart mode over a
// plain window offers the block the network detects, which no native
// provider finds there, and a click captures it.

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

#include "support/LaunchedApp.h"
#include "support/OverlayWindows.h"
#include "support/StatusMenuHost.h"
#include "support/XTestPointer.h"

namespace klipta {
namespace {

using test::overlayIsUp;

// A wide window of one plain colour: nothing for the contour, layout or
// window providers to find inside it.
class PlainWindow : public QWidget {
public:
    PlainWindow() {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFixedSize(600, 360);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), QColor(250, 250, 250));
    }
};

class ModelAssistanceInTheAppTest : public ::testing::Test {
protected:
    void start(bool withModel) {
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
        // The network's box as it comes, so its place is known exactly.
        app.setEnvironment(QStringLiteral("KLIPTA_SMART_SELECTION_REFINER"), QStringLiteral("0"));
        app.setEnvironment(QStringLiteral("KLIPTA_SMART_SELECTION_MODEL_PATH"),
                           withModel
                               ? QStringLiteral(KLIPTA_SOURCE_DIR "/tests/detectors/fixtures/"
                                                                  "ui-groups-detection.mlmodelc")
                               : QStringLiteral("off"));
        ASSERT_TRUE(app.start(app.first()).waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tray.items().isEmpty(); }, 30000))
            << "the application's status item never reached the tray";
        window.move(200, 120);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(200);
    }

    QStringList saved() const {
        return QDir(saveFolder).entryList({QStringLiteral("Klipta-*.png")}, QDir::Files);
    }

    static QImage grab(QRect area) {
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .toImage();
    }

    // Smart selection from the tray menu with the pointer where the network's
    // block lies in a wide window (40 % across, half-way down); a click once
    // the overlay has been still for a while (the model answers after the
    // native providers). Returns the saved screenshot.
    QImage captureAtTheBlock() {
        const QRect frame = window.frameGeometry();
        const QPoint at(frame.left() + frame.width() * 2 / 5, frame.center().y());
        pointer.moveTo(at);
        EXPECT_TRUE(tray.choose(QStringLiteral("智能选区")));
        if (!QTest::qWaitFor(overlayIsUp, 15000)) {
            ADD_FAILURE() << "the overlay did not come up";
            return {};
        }
        pointer.moveTo(at + QPoint(1, 0));
        pointer.moveTo(at);
        QImage last;
        int unchanged = 0;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60000 && (unchanged < 6 || waited.elapsed() < 3000)) {
            QTest::qWait(200);
            const QImage now = grab(frame.adjusted(-8, -8, 8, 8));
            unchanged = now == last ? unchanged + 1 : 0;
            last = now;
        }
        pointer.button(1, true);
        pointer.button(1, false);
        QImage image;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const QStringList files = saved();
                if (files.size() == 1) {
                    image = QImage(saveFolder + QLatin1Char('/') + files.first());
                }
                return !image.isNull();
            },
            20000))
            << "no screenshot was saved";
        return image;
    }

    test::StatusMenuHost tray;
    test::XTestPointer pointer;
    test::LaunchedApp app;
    PlainWindow window;
    QString saveFolder;
};

TEST_F(ModelAssistanceInTheAppTest, SmartModeOffersTheBlockTheModelFinds) {
    start(true);
    const QImage image = captureAtTheBlock();
    ASSERT_FALSE(image.isNull());
    // The block is 0.4 of the analysed window's longer side, square; that
    // side lies between the client area's width and the frame's.
    EXPECT_NEAR(image.width(), image.height(), 3);
    EXPECT_GE(image.width(), window.width() * 2 / 5 - 3);
    EXPECT_LE(image.width(), window.frameGeometry().width() * 2 / 5 + 3);
}

TEST_F(ModelAssistanceInTheAppTest, WithoutTheModelTheWholeWindowIsPicked) {
    start(false);
    const QImage image = captureAtTheBlock();
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), window.width());
    EXPECT_GE(image.height(), window.height());
}

}  // namespace
}  // namespace klipta
