// Shows the quick bar for looking at it (scripts/with-x11 and a screenshot,
// at QT_SCALE_FACTOR 1 and 2). Not a test. Arguments: the drawer ("none",
// "background" or "gallery"), "dark" or "light", and how many milliseconds to
// run.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include "core/BackgroundImageStorage.h"
#include "core/CapturePreferences.h"
#include "core/ImageLimits.h"
#include "core/Scheduler.h"
#include "core/SettingsStore.h"
#include "imageio/ScreenshotClipboard.h"
#include "platform/FolderWatcher.h"
#include "quickbar/FloatingQuickBarController.h"
#include "ui/ColorTokens.h"

using namespace klipta;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    imagelimits::install();
    const QString drawer = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("none");
    // Only the exact word "dark" selects the dark look; a missing or different argument gives the
    // light one.
    const bool dark = argc > 2 && QByteArray(argv[2]) == "dark";
    // toInt gives 0 for text that is no number, which then counts as no time limit.
    const int duration = argc > 3 ? QByteArray(argv[3]).toInt() : 0;

    QPalette palette;
    if (dark) {
        palette.setColor(QPalette::Window, QColor(45, 45, 48));
        palette.setColor(QPalette::WindowText, QColor(235, 235, 240));
        palette.setColor(QPalette::Text, QColor(235, 235, 240));
        palette.setColor(QPalette::Button, QColor(58, 58, 62));
        palette.setColor(QPalette::ButtonText, QColor(235, 235, 240));
        appearance::setTheme(AppTheme::dark);
    } else {
        appearance::setTheme(AppTheme::light);
    }
    QApplication::setPalette(palette);

    // Holds the pictures, the save folder and the backgrounds, and deletes them when main returns.
    QTemporaryDir root;
    for (int i = 0; i < 7; ++i) {
        QImage image(1600, 1000, QImage::Format_RGB32);
        // Hues run from 0 to 300 in steps of 50, and the block drawn below takes the opposite hue:
        // for i = 4 that is (200 + 180) % 360 = 20. The block also moves down 40 pixels each time,
        // so the thumbnails are easy to tell apart.
        image.fill(QColor::fromHsv(i * 50, 120, 230));
        QPainter p(&image);
        p.fillRect(0, 0, 1600, 60, QColor(40, 40, 48));
        p.fillRect(100, 150 + i * 40, 900, 500, QColor::fromHsv((i * 50 + 180) % 360, 160, 160));
        p.end();
        QDir().mkpath(root.path() + "/Klipta");
        image.save(root.path() +
                   QStringLiteral("/Klipta/Klipta-2025-03-0%1-101500.png").arg(i + 1));
    }
    MemorySettingsStore defaults;
    CapturePreferences preferences(
        defaults, std::make_shared<BackgroundImageStorage>(root.path() + "/Backgrounds"));
    preferences.setSaveDirectoryPath(root.path() + "/Klipta");
    preferences.setStyle(BackgroundStyle::gradient);
    preferences.setGradient(GradientPreset::ocean);
    // A recorded region makes the bar show its repeat button, so all eight controls are on view.
    preferences.recordLastRegionRect(QRectF(0, 0, 1280, 720));
    ScreenshotClipboard clipboard;

    QtScheduler scheduler;
    QuickBarEnvironment environment;
    environment.scheduler = &scheduler;
    // The given point is ignored: the bar is placed on the primary screen.
    environment.visibleFrameNear = [](std::optional<QPointF>) -> std::optional<QRectF> {
        return QRectF(QGuiApplication::primaryScreen()->availableGeometry());
    };
    environment.pointerLocation = [] { return QPointF(QCursor::pos()); };
    environment.inputMonitor = std::make_unique<X11GlobalInputMonitor>();
    environment.gallery.makeWatcher = [] { return std::make_unique<InotifyFolderWatcher>(); };
    environment.gallery.clipboard = &clipboard;
    // Declared after the preferences, clipboard and scheduler it uses, so it is destroyed before
    // them.
    FloatingQuickBarController controller(preferences, std::move(environment));
    if (drawer == QLatin1String("background")) {
        controller.show(QuickBarDrawer::background);
    } else if (drawer == QLatin1String("gallery")) {
        controller.show(QuickBarDrawer::gallery);
    } else {
        controller.show(std::nullopt);
    }
    // Fewer thumbnails than items means that some have not been loaded after three seconds. A run
    // shorter than that ends before the line is printed.
    QTimer::singleShot(3000, [&] {
        qWarning("thumbnails %d items %d", int(controller.galleryStore().thumbnails().size()),
                 int(controller.galleryStore().items().size()));
    });
    // Zero or a negative number sets no timer, and the program runs until it is closed.
    if (duration > 0) {
        QTimer::singleShot(duration, &app, &QApplication::quit);
    }
    return app.exec();
}
