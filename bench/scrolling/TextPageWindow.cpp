// A window of another process for the scrolling-capture timing: a text page
// of a given height (12,900 px by default) in a scroll area without scroll
// bars, as a document or a web page shows it.
//
//   klipta_bench_text_page [HEIGHT] [LINE_STEP]
//
// LINE_STEP is how far one wheel line scrolls the page (Qt's default 20 px;
// a wheel notch scrolls three lines), so that the page can scroll as other
// toolkits do (GTK scrolls about 86 px a notch in a window this high).
//
// Prints "viewport X Y W H" (global points) once the window is on screen;
// when its standard input closes it prints "scrolled N" (the scroll position
// in pixels) and quits.

#include <cstdio>
#include <unistd.h>

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include "scrolling/SyntheticPage.h"

namespace {

constexpr int kWidth = 900;
constexpr int kViewportHeight = 800;
constexpr int kLineHeight = 22;

// The page of the stitcher's tests, painted where it is exposed.
class TextPage : public QWidget {
public:
    explicit TextPage(int height) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFixedSize(kWidth, height);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        klipta::test::paintTextLines(painter, event->rect(), kLineHeight);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int height = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 12900;
    const int lineStep = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 0;

    QScrollArea area;
    area.setWindowTitle(QStringLiteral("Text page"));
    area.setFrameShape(QFrame::NoFrame);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setWidget(new TextPage(height > 0 ? height : 12900));
    area.setGeometry(200, 100, kWidth, kViewportHeight);
    if (lineStep > 0) {
        area.verticalScrollBar()->setSingleStep(lineStep);
    }
    area.show();

    QTimer::singleShot(500, &area, [&area] {
        const QPoint origin = area.viewport()->mapToGlobal(QPoint(0, 0));
        std::printf("viewport %d %d %d %d\n", origin.x(), origin.y(), area.viewport()->width(),
                    area.viewport()->height());
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            std::printf("scrolled %d\n", area.verticalScrollBar()->value());
            std::fflush(stdout);
            app.quit();
        }
    });
    return app.exec();
}
