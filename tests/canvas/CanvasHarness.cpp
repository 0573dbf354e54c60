// A small window that hosts the annotation canvas (and the toolbar) over a
// drawn sample screenshot, for looking at them under Xvfb before the preview
// editor hosts them:
//   klipta_canvas_harness [--view-scale S] [--annotated] [--tool NAME] [--disabled] [--dark]
// --annotated adds one annotation of every tool; --tool chooses the tool;
// --dark draws in the dark appearance.

#include <QApplication>
#include <QCommandLineParser>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <QWidget>

#include "annotation/AnnotationStore.h"
#include "annotation/PreviewRenderController.h"
#include "canvas/AnnotationCanvasView.h"
#include "canvas/AnnotationToolBar.h"
#include "core/SettingsStore.h"
#include "ui/ColorTokens.h"

using namespace klipta;

namespace {

// Something that looks like a captured window: a title bar, a sidebar, cards, text.
QImage sampleScreenshot(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(246, 247, 249));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(0, 0, size.width(), 44), QColor(232, 234, 238));
    for (int i = 0; i < 3; ++i) {
        // The circles are centred at x = 22, 42 and 62. A QColor made from a plain 0xRRGGBB number
        // is opaque.
        p.setBrush(QColor(i == 0 ? 0xff5f57 : i == 1 ? 0xfebc2e : 0x28c840));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(22 + 20 * i, 22), 6, 6);
    }
    p.fillRect(QRect(0, 44, 180, size.height() - 44), QColor(238, 240, 244));
    QFont font = p.font();
    font.setPixelSize(14);
    p.setFont(font);
    p.setPen(QColor(60, 64, 72));
    const char* items[] = {"Inbox", "Drafts", "Sent", "Archive", "Trash"};
    // The bound has to match the length of `items`. The baselines run from 84 to 212.
    for (int i = 0; i < 5; ++i) {
        p.drawText(QPointF(28, 84 + 32 * i), QString::fromLatin1(items[i]));
    }
    for (int i = 0; i < 3; ++i) {
        // For the 720 by 540 image the cards start at y = 70, 200 and 330, are 110 tall with gaps
        // of 20, and span x = 210 to 690. The sample annotations use fixed coordinates that rely
        // on this layout.
        const QRectF card(210, 70 + 130 * i, size.width() - 240, 110);
        QPainterPath path;
        path.addRoundedRect(card, 12, 12);
        p.fillPath(path, QColor(Qt::white));
        p.setPen(QColor(220, 222, 228));
        // On the first pass the brush still holds the green of the last circle, and drawPath would
        // fill the card with it.
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.setPen(QColor(30, 32, 36));
        font.setPixelSize(16);
        font.setBold(true);
        // The painter keeps its own copy of the font, so each change to `font` needs another
        // setFont. Bold is turned off again below because the same object serves the smaller
        // lines.
        p.setFont(font);
        p.drawText(card.topLeft() + QPointF(18, 32),
                   QStringLiteral("Quarterly report %1").arg(i + 1));
        font.setBold(false);
        font.setPixelSize(13);
        p.setFont(font);
        p.setPen(QColor(100, 104, 112));
        p.drawText(card.topLeft() + QPointF(18, 60),
                   QStringLiteral("Figures, charts and a short summary of the results."));
        p.drawText(card.topLeft() + QPointF(18, 82), QStringLiteral("Updated 2 hours ago"));
    }
    return image;
}

// Each stroke takes the tool that is current when it begins, so the tool is set before every
// begin, and each begin is closed by a commit before the next. The store is left on the text tool.
void addSampleAnnotations(AnnotationStore& store, QSizeF size) {
    auto with = [&](AnnotationToolKind tool) { store.setTool(tool); };
    with(AnnotationToolKind::Rectangle);
    // Frames the first card with a margin of 10: at a width of 720 the rectangle runs from (200,
    // 60) to (700, 190) around a card from (210, 70) to (690, 180).
    store.beginStroke(QPointF(200, 60), false, false);
    store.updateStroke(QPointF(size.width() - 20, 190), false, true);
    store.commitStroke();
    with(AnnotationToolKind::Pen);
    store.beginStroke(QPointF(60, 300), false, false);
    // Forty points, 3 apart, draw a wave 20 high on either side of y = 300. It ends at x = 180,
    // the right edge of the sidebar.
    for (int i = 1; i <= 40; ++i) {
        store.updateStroke(QPointF(60 + 3 * i, 300 + 20 * std::sin(i / 5.0)), false, false);
    }
    store.commitStroke();
    with(AnnotationToolKind::Highlighter);
    store.beginStroke(QPointF(228, 318), false, false);
    store.updateStroke(QPointF(520, 318), false, true);
    store.commitStroke();
    with(AnnotationToolKind::Mosaic);
    // Covers the "Updated" line of the third card, whose baseline is at 330 + 82 = 412.
    store.beginStroke(QPointF(226, 400), false, false);
    store.updateStroke(QPointF(560, 460), false, true);
    store.commitStroke();
    with(AnnotationToolKind::Text);
    store.beginText(QPointF(40, 470), size);
    store.updateText(QStringLiteral("文字标注 Text"));
    store.commitTextTransaction();
}

// The harness is always editing.
class EditingAlways final : public AnnotationEditingPhase {
public:
    // The answer never changes, so editingChanged is never emitted.
    bool isEditing() const override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption viewScale(QStringLiteral("view-scale"), QStringLiteral("View scale."),
                                 QStringLiteral("scale"), QStringLiteral("1"));
    QCommandLineOption annotated(QStringLiteral("annotated"), QStringLiteral("Add annotations."));
    QCommandLineOption tool(QStringLiteral("tool"), QStringLiteral("Tool."), QStringLiteral("name"),
                            QStringLiteral("pen"));
    QCommandLineOption disabled(QStringLiteral("disabled"), QStringLiteral("Annotation off."));
    QCommandLineOption dark(QStringLiteral("dark"), QStringLiteral("The dark appearance."));
    parser.addOptions({viewScale, annotated, tool, disabled, dark});
    // Prints the help or an error and exits by itself on --help or an unknown option, so the code
    // below sees only valid options.
    parser.process(app);
    // Done before any widget exists, so all of them are created with the dark theme, style and
    // palette. Fusion takes its colours from the palette, which native styles may ignore.
    if (parser.isSet(dark)) {
        appearance::setTheme(AppTheme::dark);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(45, 45, 48));
        palette.setColor(QPalette::WindowText, QColor(235, 235, 240));
        palette.setColor(QPalette::Base, QColor(30, 30, 32));
        palette.setColor(QPalette::Text, QColor(235, 235, 240));
        palette.setColor(QPalette::Button, QColor(58, 58, 62));
        palette.setColor(QPalette::ButtonText, QColor(235, 235, 240));
        QApplication::setPalette(palette);
    }

    MemorySettingsStore defaults;
    AnnotationStore store(defaults, 200);
    PreviewRenderController rendering;
    const QSize imageSize(720, 540);
    const QImage image = sampleScreenshot(imageSize);
    const double scale = parser.value(viewScale).toDouble();

    QWidget window;
    window.setWindowTitle(QStringLiteral("Canvas harness"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(12, 12, 12, 12);
    EditingAlways phase;
    auto* toolbar = new AnnotationToolBar(&phase, &store, &window);
    layout->addWidget(toolbar, 0, Qt::AlignHCenter);
    // The null argument is the source of spotlight candidates, which the harness does without.
    auto* canvas = new AnnotationCanvasView(&rendering, nullptr, &window);
    // Only the widget grows with the scale; the content keeps its logical size of 720 by 540. A
    // scale of 1.5 gives a canvas of 1080 by 810 over the same image.
    canvas->setFixedSize((QSizeF(imageSize) * scale).toSize());
    layout->addWidget(canvas, 0, Qt::AlignCenter);

    store.setEnabled(!parser.isSet(disabled));
    canvas->setContent(&store, QSizeF(imageSize), image, false);
    if (parser.isSet(annotated)) {
        addSampleAnnotations(store, QSizeF(imageSize));
    }
    // Comes after the samples, which would otherwise leave the text tool chosen. A name that
    // matches no tool falls back to the pen.
    store.setTool(
        annotation::toolKindFromRawValue(parser.value(tool)).value_or(AnnotationToolKind::Pen));
    window.show();
    return app.exec();
}
