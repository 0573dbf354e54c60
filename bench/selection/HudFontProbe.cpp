// What the overlay's text costs a fresh process: the time of the first
// measure of each of the HUD's text styles (fonts found, Chinese faces
// opened and their tables read, the text shaped) and how much resident
// memory it adds, anonymous and file-backed apart. That is what the overlay's
// warm-up at start pays so that the first press does not, and what an idle
// application holds for it. Before it, the resident memory of the bare Qt
// process (an application object, the X connection, one Latin text
// measured): the floor under any Qt Widgets program in the same session.
//
//   klipta_hud_font_probe [RUNS]
//
// Run inside scripts/with-x11; each run is a process of its own (the probe
// starts itself again), since only the first measure in a process loads the
// faces. Prints one line per run and the median.

#include <algorithm>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetricsF>
#include <QProcess>

#include "selection/SelectionHUD.h"

namespace {

using klipta::selectionhud::TextStyle;

struct Resident {
    long anonKb = 0;
    long fileKb = 0;
};

Resident resident() {
    QFile status(QStringLiteral("/proc/self/status"));
    Resident r;
    if (!status.open(QIODevice::ReadOnly)) {
        return r;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2) {
            continue;
        }
        if (fields[0] == "RssAnon:") {
            r.anonKb = fields[1].toLong();
        } else if (fields[0] == "RssFile:") {
            r.fileKb = fields[1].toLong();
        }
    }
    return r;
}

// One process: Latin text first, as any Qt window has, so that only the
// Chinese faces and the HUD's sizes are left to count.
int measureOnce(int argc, char* argv[]) {
    QApplication app(argc, argv);
    (void)QFontMetricsF(QApplication::font()).horizontalAdvance(QStringLiteral("1920 × 1080"));
    const Resident before = resident();
    QElapsedTimer timer;
    timer.start();
    const klipta::selectionhud::TextMeasure measure = klipta::selectionhud::fontMeasure();
    // Texts of a region overlay's first frame, in every style it uses.
    for (const TextStyle style : {TextStyle::badge, TextStyle::mode, TextStyle::primary,
                                  TextStyle::secondary, TextStyle::keycap, TextStyle::hint}) {
        (void)measure(QStringLiteral("区域 拖拽选区 Tab 窗口 Esc 取消"), style);
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    const Resident after = resident();
    std::printf("%.1f ms, anon +%.1f MB, file +%.1f MB (bare Qt process: anon %.1f, file %.1f)\n",
                ms, double(after.anonKb - before.anonKb) / 1024,
                double(after.fileKb - before.fileKb) / 1024, double(before.anonKb) / 1024,
                double(before.fileKb) / 1024);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc > 1 && QByteArray(argv[1]) == "--once") {
        return measureOnce(argc, argv);
    }
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;
    QCoreApplication app(argc, argv);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--once")});
        if (!run.waitForFinished(60000) || run.exitCode() != 0) {
            std::fprintf(stderr, "hud-font-probe: run %d failed\n", i + 1);
            return 1;
        }
        const QByteArray line = run.readAllStandardOutput().trimmed();
        std::printf("run %d: %s\n", i + 1, line.constData());
        times.push_back(line.split(' ').value(0).toDouble());
    }
    std::sort(times.begin(), times.end());
    std::printf("median %.1f ms\n", times[times.size() / 2]);
    return 0;
}
