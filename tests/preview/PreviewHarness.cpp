// Opens the preview editor on a drawn sample screenshot composed on a
// gradient background, for looking at it under Xvfb:
//   klipta_preview_harness [--annotate] [--plain] [--dark] [--notice] [--searching]
//                          [--width W] [--height H] [--scale S]
// --annotate opens with the annotation toolbar; --plain leaves out the
// background (no appearance button); --dark draws the dark appearance;
// --notice shows a status banner for its 1.8 s; --searching opens the
// spotlight tool while its candidates are still being looked for.

#include <QApplication>
#include <QCommandLineParser>
#include <QPainter>
#include <QTemporaryDir>

#include "capture/CaptureComposition.h"
#include "core/Scheduler.h"
#include "core/SettingsStore.h"
#include "preview/PreviewEditorSession.h"
#include "preview/ScreenshotExportService.h"
#include "preview/SearchingSpotlight.h"
#include "shell/Application.h"
#include "ui/QtTranslations.h"

using namespace klipta;

namespace {

// Every measure is a fraction of the size, so the sample keeps its layout at other sizes. At 1600
// × 1000 the top strip is 83 pixels high, the side strip 320 wide, and the three white cards start
// at x = 400, 1066 wide and 200 high.
QImage sampleScreenshot(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(246, 247, 249));
    QPainter p(&image);
    p.fillRect(QRect(0, 0, size.width(), size.height() / 12), QColor(232, 234, 238));
    // The rectangle is as tall as the whole image yet starts below the top strip, so its lower end
    // runs past the edge, where the painter clips it.
    p.fillRect(QRect(0, size.height() / 12, size.width() / 5, size.height()),
               QColor(238, 240, 244));
    // The cards step by a quarter of the height but fill only a fifth: at 1000 pixels they start
    // at 166, 416 and 666, with gaps of 50.
    for (int i = 0; i < 3; ++i) {
        p.fillRect(QRect(size.width() / 4, size.height() / 6 + i * size.height() / 4,
                         size.width() * 2 / 3, size.height() / 5),
                   Qt::white);
    }
    return image;
}

// A spotlight that keeps searching.
class SearchingEnvironment final : public PreviewEditorEnvironment {
public:
    smartselection::SpotlightCandidateSource* makeSpotlightSelection(QObject* parent) override {
        return new test::SearchingSpotlight(parent);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"annotate", "Open with annotation on."},
                       {"plain", "No background."},
                       {"dark", "The dark appearance."},
                       {"notice", "Show a status banner."},
                       {"searching", "The spotlight tool, still looking for candidates."},
                       {"width", "Pixel width.", "w", "1600"},
                       {"height", "Pixel height.", "h", "1000"},
                       {"scale", "Pixels per point.", "s", "2"}});
    // An unknown option ends the program here with an error message, before a window is built.
    parser.process(app);
    qttranslations::install();
    applyAppTheme(parser.isSet("dark") ? AppTheme::dark : AppTheme::light);
    const double scale = parser.value("scale").toDouble();
    const QImage shot =
        sampleScreenshot(QSize(parser.value("width").toInt(), parser.value("height").toInt()));

    CaptureResult result;
    // Pixels per point: at the defaults, 1600 × 1000 pixels with a scale of 2 stand for 800 × 500
    // points.
    result.scale = scale;
    if (parser.isSet("plain")) {
        result.image = shot;
    } else {
        BackgroundOptions background;
        background.style = BackgroundStyle::gradient;
        background.padding = 32;
        background.cornerRadius = 12;
        background.shadowStrength = 0.5;
        auto composition = std::make_shared<CaptureComposition>(shot, scale, background, false,
                                                                std::nullopt, false);
        // The result carries the picture already rendered in the composition's own style, together
        // with the composition itself; the plain branch sets the image alone.
        result.image = composition->render(composition->style());
        result.composition = composition;
    }

    // The services hold plain pointers to these locals, so they are declared before the session:
    // locals are destroyed in reverse order, and the session goes first. The folder and whatever
    // was saved in it go last.
    QTemporaryDir folder;
    MemorySettingsStore defaults;
    QtScheduler scheduler;
    ScreenshotExportService exports;
    PreviewEditorServices services;
    services.exportService = &exports;
    services.defaults = &defaults;
    services.scheduler = &scheduler;
    PreviewEditorBehavior behavior;
    behavior.saveDirectoryPath = folder.path();
    // The stored tool and the environment have to be in place before the session is constructed
    // from them.
    if (parser.isSet("searching")) {
        behavior.enableSmartSelection = true;
        defaults.setValue(QStringLiteral("annotation.tool"), QStringLiteral("spotlight"));
        services.environment = std::make_shared<SearchingEnvironment>();
    }
    PreviewEditorSession session(result, std::nullopt, behavior, services);
    QObject::connect(&session, &PreviewSession::finished, &QCoreApplication::quit);
    // Searching implies annotation, since the spotlight is one of the annotation tools.
    session.present(parser.isSet("annotate") || parser.isSet("searching"), false,
                    parser.isSet("notice")
                        ? std::optional(CaptureFallbackReason::frozenSnapshotUnavailable())
                        : std::nullopt);
    return app.exec();
}
