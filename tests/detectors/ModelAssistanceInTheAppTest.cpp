// The semantic model in the running application, on a real X server: with
// the committed test network named by the environment, or downloaded from a
// local server through the settings window's Labs page, smart mode over a
// plain window offers the block the network detects, which no native
// provider finds there, and a click captures it.

#include <cmath>
#include <optional>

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

#include "detectors/fixtures/DamagedModel.h"
#include "detectors/fixtures/LocalHttpServer.h"
#include "detectors/fixtures/ModelArchives.h"
#include "support/ClientWindows.h"
#include "support/LaunchedApp.h"
#include "support/OverlayWindows.h"
#include "support/SavedScreenshots.h"
#include "support/StatusMenuHost.h"
#include "support/WindowManagerSync.h"
#include "support/XTestPointer.h"
#include "ui/ColorTokens.h"

namespace klipta {
namespace {

using test::overlayIsUp;
using Response = fixtures::LocalHttpServer::Response;

// Where the Labs page's controls are in the settings window at its opening
// size of 760 × 580 points (scale 1), from the window's top-left corner.
constexpr QPoint kLabsRow(90, 18 + 4 * 34);
// Right of the Labs row's title, and the sidebar under all rows.
constexpr QPoint kLabsRowFill(150, 18 + 4 * 34);
constexpr QPoint kEmptySidebar(150, 500);
// The page title above the page, and the width of "实验室" in it: three
// characters, where the general page's "通用" has two.
constexpr QRect kPageTitle(200, 6, 100, 28);
constexpr int kLabsTitleMinWidth = 31;
constexpr QPoint kSmartSelectionSwitch(711, 104);
// The model line under the switch, without the button at its right end;
// the ready line's "移除模型".
constexpr QRect kModelLine(210, 136, 440, 42);
constexpr QPoint kRemoveButton(697, 150);
// The download's progress bar, one row through its middle.
constexpr int kProgressBarLeft = 218;
constexpr int kProgressBarRight = 728;
constexpr int kProgressBarY = 170;

// How wide the dark text of `image` reaches, from its first column with a
// dark pixel to its last (0 without one).
int inkWidth(const QImage& image) {
    int first = -1;
    int last = -1;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixelColor(x, y).lightness() < 110) {
                first = first < 0 ? x : first;
                last = x;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

// The pixels of `image` in the hue of `colour`: the state colours are told
// apart by hue, which the thin anti-aliased strokes of a symbol keep while
// their brightness fades into the background.
int countInHue(const QImage& image, const QColor& colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = QColor::fromRgb(image.pixel(x, y));
            const int apart = std::abs(pixel.hsvHue() - colour.hsvHue());
            count += pixel.hsvSaturationF() > 0.3 && std::min(apart, 360 - apart) <= 12;
        }
    }
    return count;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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

// Where the model comes from in a run.
enum class ModelSource {
    // KLIPTA_SMART_SELECTION_MODEL_PATH names the committed fixture.
    environment,
    // Switched off through the environment.
    none,
    // Nothing resolves at start; the download address is the test's server.
    download,
    // KLIPTA_SMART_SELECTION_MODEL_PATH names a model whose network crashes
    // OpenCV's reader.
    damaged,
};

const QByteArray kArchivePath = "/models/ui-groups-detection.zip";
const QString kFixtureModel =
    QStringLiteral(KLIPTA_SOURCE_DIR "/tests/detectors/fixtures/ui-groups-detection.mlmodelc");

class ModelAssistanceInTheAppTest : public ::testing::Test {
protected:
    void start(ModelSource source, bool smartSelectionOn = true) {
        ASSERT_TRUE(tray.isReady()) << "no private session bus for the tray host";
        ASSERT_TRUE(pointer.isReady());
        saveFolder = app.home() + QStringLiteral("/shots");
        QDir().mkpath(saveFolder);
        app.writeSettings(QStringLiteral(R"({"onboarding.progress": "completed",
            "labs.agentCLI.enabled": false, "labs.smartSelection.enabled": %2,
            "capture.after.showPreview": false, "capture.after.save": true,
            "capture.saveDirectoryPath": "%1"})")
                              .arg(saveFolder, smartSelectionOn ? QStringLiteral("true")
                                                                : QStringLiteral("false"))
                              .toUtf8());
        app.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), tray.busAddress());
        // The network's box as it comes, so its place is known exactly.
        app.setEnvironment(QStringLiteral("KLIPTA_SMART_SELECTION_REFINER"), QStringLiteral("0"));
        switch (source) {
            case ModelSource::environment:
                app.setEnvironment(QStringLiteral("KLIPTA_SMART_SELECTION_MODEL_PATH"),
                                   kFixtureModel);
                break;
            case ModelSource::none:
                app.setEnvironment(QStringLiteral("KLIPTA_SMART_SELECTION_MODEL_PATH"),
                                   QStringLiteral("off"));
                break;
            case ModelSource::damaged:
                fixtures::writeModel(damagedModel(), fixtures::crashingNetwork());
                app.setEnvironment(QStringLiteral("KLIPTA_SMART_SELECTION_MODEL_PATH"),
                                   damagedModel());
                break;
            case ModelSource::download:
                app.removeEnvironment(QStringLiteral("KLIPTA_SMART_SELECTION_MODEL_PATH"));
                app.setEnvironment(QStringLiteral("KLIPTA_SMART_SELECTION_MODEL_URL"),
                                   server.url(kArchivePath).toString());
                break;
        }
        ASSERT_TRUE(app.start(app.first()).waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tray.items().isEmpty(); }, test::kAppWaitMs))
            << "the application's status item never reached the tray";
    }

    QString damagedModel() const { return app.home() + QStringLiteral("/damaged-model"); }

    void showWindow() {
        window.move(200, 120);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Framed and placed by the window manager, and drawn, before a
        // capture freezes the screen.
        ASSERT_TRUE(test::syncWithWindowManager());
    }

    // Opens the settings window from the tray menu and goes to the Labs
    // page; the window's rectangle on screen.
    QRect openLabsPage() {
        EXPECT_TRUE(tray.choose(QStringLiteral("设置…")));
        std::optional<QRect> settings;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return (settings = test::clientWindow(QStringLiteral("设置"))).has_value(); },
            20000));
        if (!settings) {
            return {};
        }
        // The selected sidebar row is filled, the empty sidebar below the
        // rows is not (the pointer leaves the row, so no hover fill counts).
        // Clicked until it shows: the first click may come before the
        // window takes input.
        const QPoint origin = settings->topLeft();
        const auto labsSelected = [&] {
            const QColor row = grab(QRect(origin + kLabsRowFill, QSize(1, 1))).pixelColor(0, 0);
            const QColor empty = grab(QRect(origin + kEmptySidebar, QSize(1, 1))).pixelColor(0, 0);
            return std::abs(row.lightness() - empty.lightness()) > 10;
        };
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                click(origin + kLabsRow);
                pointer.moveTo(origin + kEmptySidebar);
                return QTest::qWaitFor(labsSelected, 1000);
            },
            20000))
            << "the Labs row was not selected";
        // The sidebar answers a click at once; the page comes in with its
        // title once it is ready.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return inkWidth(grab(kPageTitle.translated(origin))) >= kLabsTitleMinWidth; },
            20000))
            << "the Labs page did not open";
        return *settings;
    }

    // Whether the model line of the settings window at `settings` shows
    // the colour of a state: the accent of the progress bar, the success
    // of the ready mark, the warning of the missing model.
    static bool modelLineShows(QRect settings, const QColor& colour) {
        return countInHue(grab(kModelLine.translated(settings.topLeft())), colour) > 8;
    }

    // How much of the download's progress bar is filled, 0…1.
    static double progressFilled(QRect settings) {
        const QImage bar =
            grab(QRect(settings.left() + kProgressBarLeft, settings.top() + kProgressBarY,
                       kProgressBarRight - kProgressBarLeft, 1));
        return double(countInHue(bar, AppAccent::primary())) / bar.width();
    }

    void click(QPoint at) {
        pointer.moveTo(at);
        pointer.button(1, true);
        pointer.button(1, false);
    }

    QStringList saved() const { return test::savedScreenshots(saveFolder); }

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
        if (!tray.chooseUntil(QStringLiteral("智能选区（实验）"), overlayIsUp, 15000)) {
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
        const QImage image = test::waitForTheOnlySavedScreenshot(saveFolder, 20000);
        EXPECT_FALSE(image.isNull()) << "no screenshot was saved";
        return image;
    }

    // The block is 0.4 of the analysed window's longer side, square; that
    // side lies between the client area's width and the frame's.
    void expectTheModelsBlock(const QImage& image) const {
        ASSERT_FALSE(image.isNull());
        EXPECT_NEAR(image.width(), image.height(), 3);
        EXPECT_GE(image.width(), window.width() * 2 / 5 - 3);
        EXPECT_LE(image.width(), window.frameGeometry().width() * 2 / 5 + 3);
    }

    fixtures::LocalHttpServer server;
    test::StatusMenuHost tray;
    test::XTestPointer pointer;
    test::LaunchedApp app;
    PlainWindow window;
    QString saveFolder;
};

TEST_F(ModelAssistanceInTheAppTest, SmartModeOffersTheBlockTheModelFinds) {
    start(ModelSource::environment);
    showWindow();
    expectTheModelsBlock(captureAtTheBlock());
}

TEST_F(ModelAssistanceInTheAppTest, WithoutTheModelTheWholeWindowIsPicked) {
    start(ModelSource::none);
    showWindow();
    const QImage image = captureAtTheBlock();
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), window.width());
    EXPECT_GE(image.height(), window.height());
}

TEST_F(ModelAssistanceInTheAppTest, TheModelDownloadedFromTheLabsPageIsUsedUntilRemoved) {
    const QString archive = app.home() + QStringLiteral("/model.zip");
    fixtures::writeZip(
        archive,
        {fixtures::ZipEntry::folder("ui-groups-detection.mlmodelc/"),
         fixtures::ZipEntry::file("ui-groups-detection.mlmodelc/model.onnx",
                                  readFile(kFixtureModel + QStringLiteral("/model.onnx"))),
         fixtures::ZipEntry::file("ui-groups-detection.mlmodelc/model.json",
                                  readFile(kFixtureModel + QStringLiteral("/model.json")))});
    // Half the archive at once, the rest when the test lets it go, so the
    // page can be looked at while the download runs.
    server.route(kArchivePath, Response::stalled(readFile(archive)));
    start(ModelSource::download, false);
    const QString installed =
        app.home() + QStringLiteral("/.local/share/Klipta/Models/ui-groups-detection.mlmodelc");

    QRect settings = openLabsPage();
    ASSERT_GE(settings.width(), 700);
    const auto shows = [&](const QColor& colour) { return modelLineShows(settings, colour); };
    const QColor accent = AppAccent::primary();
    const QColor success = AppStatusColor::success(ColorScheme::light);
    const QColor warning = AppStatusColor::warning(ColorScheme::light);
    // Smart selection off and no model: no model line.
    ASSERT_FALSE(shows(accent) || shows(success) || shows(warning));

    // Switching smart selection on starts the download, and the line shows
    // how far it got: half the archive has arrived.
    click(settings.topLeft() + kSmartSelectionSwitch);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests().empty(); }, 20000))
        << "switching smart selection on downloaded nothing";
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return std::abs(progressFilled(settings) - 0.5) < 0.05; }, 10000))
        << "the progress bar is filled to " << progressFilled(settings) << " at half the download";
    EXPECT_FALSE(QFileInfo::exists(installed));

    // The rest arrives: the model is installed and the line says it is ready.
    server.finishStalled();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFile::exists(installed + QStringLiteral("/model.onnx")); }, 30000))
        << "the model was not installed";
    EXPECT_EQ(readFile(installed + QStringLiteral("/model.onnx")),
              readFile(kFixtureModel + QStringLiteral("/model.onnx")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows(success) && !shows(accent); }, 10000))
        << "the model line does not show the model as ready";

    // The next smart-mode capture uses it.
    showWindow();
    expectTheModelsBlock(captureAtTheBlock());
    window.hide();

    // The capture hid the settings window; on the Labs page again, the
    // ready line's button removes the downloaded copy, and the line then
    // says no model is there.
    settings = openLabsPage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(success); }, 10000));
    click(settings.topLeft() + kRemoveButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(installed); }, 10000))
        << "removing the model left it on disk";
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows(warning) && !shows(success); }, 10000))
        << "the model line still shows a model after its removal";
    EXPECT_EQ(server.requests().size(), 1u);
}

// The pre-warm a little after start loads the model: one whose network
// crashes OpenCV's reader crashes the model probe instead of the
// application, which records it as damaged, says so on the Labs page and
// smart selection goes on without it.
TEST_F(ModelAssistanceInTheAppTest, ADamagedModelIsSwitchedOffInsteadOfCrashingTheApp) {
    start(ModelSource::damaged);
    const QString record =
        app.home() + QStringLiteral("/.local/share/Klipta/Models/checked-models.json");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return readFile(record).contains(R"("loads": false)"); }, 30000))
        << "the damaged model was not recorded: " << readFile(record).toStdString();
    QTest::qWait(500);
    ASSERT_EQ(app.first().state(), QProcess::Running) << "the application ended";

    const QRect settings = openLabsPage();
    ASSERT_GE(settings.width(), 700);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return modelLineShows(settings, AppStatusColor::error(ColorScheme::light)); }, 10000))
        << "the model line does not show the damaged model";

    // Smart selection still works, without the model.
    showWindow();
    const QImage image = captureAtTheBlock();
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), window.width());
    EXPECT_EQ(app.first().state(), QProcess::Running);
}

// Turning smart selection off during the download stops it: the request
// is abandoned, the partial archive deleted and nothing installed.
TEST_F(ModelAssistanceInTheAppTest, SwitchingSmartSelectionOffStopsTheDownload) {
    server.route(kArchivePath, Response::stalled(QByteArray(64 * 1024, 'z')));
    // The partial archive lands in the application's own temporary folder.
    const QString temporary = app.home() + QStringLiteral("/tmp");
    QDir().mkpath(temporary);
    app.setEnvironment(QStringLiteral("TMPDIR"), temporary);
    start(ModelSource::download, false);
    const auto partialArchives = [&] {
        return QDir(temporary).entryList({QStringLiteral("klipta-model-*")}, QDir::Files);
    };

    const QRect settings = openLabsPage();
    ASSERT_GE(settings.width(), 700);
    click(settings.topLeft() + kSmartSelectionSwitch);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return server.openConnections() == 1 && std::abs(progressFilled(settings) - 0.5) < 0.05;
        },
        20000))
        << "no download line while the download runs";
    EXPECT_EQ(partialArchives().size(), 1);

    click(settings.topLeft() + kSmartSelectionSwitch);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.openConnections() == 0; }, 10000))
        << "the download still runs";
    // Smart selection off and no model: the line goes.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !modelLineShows(settings, AppAccent::primary()) &&
                   !modelLineShows(settings, AppStatusColor::warning(ColorScheme::light));
        },
        10000))
        << "the model line stayed";
    EXPECT_TRUE(partialArchives().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(app.home() + QStringLiteral("/.local/share/Klipta/Models")));
}

}  // namespace
}  // namespace klipta
