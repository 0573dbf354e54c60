// How much of another application's window the accessibility reader
// records within its read deadline, through the real AT-SPI tree, for a
// Qt window of COUNT buttons in a process of its own. Run inside a private X
// session (bench/detectors/accessibility-walk.sh does that).
//
//   klipta_accessibility_walk_probe WIDGETS_PROGRAM [COUNT] [RUNS]
//
// Prints, for the first read and for the following RUNS, the elements
// recorded and the time the read took.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QTest>

#include "platform/AtspiAccessibilityTree.h"
#include "platform/PermissionProbes.h"
#include "platform/X11ScreenService.h"
#include "smartselection/accessibility/AtSpiAccessibilityReader.h"

using namespace klipta;

namespace {

bool enableAccessibility() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage address = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    if (bus.call(address, QDBus::Block, 10000).type() != QDBusMessage::ReplyMessage) {
        return false;
    }
    QDBusMessage set = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
        << QVariant::fromValue(QDBusVariant(true));
    return bus.call(set, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const std::size_t i =
        std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
    return values[i];
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s WIDGETS_PROGRAM [COUNT] [RUNS]\n", argv[0]);
        return 2;
    }
    const QString widgetsProgram = QString::fromLocal8Bit(argv[1]);
    const int count = argc > 2 ? std::atoi(argv[2]) : 300;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 30;
    if (!enableAccessibility()) {
        std::fprintf(stderr, "no accessibility bus in this session\n");
        return 1;
    }
    QProcess widgets;
    widgets.start(widgetsProgram, {QString::number(count)});
    if (!widgets.waitForStarted(5000) ||
        !QTest::qWaitFor([&] { return widgets.canReadLine(); }, 15000)) {
        std::fprintf(stderr, "the widgets program did not show its window\n");
        return 1;
    }
    const QList<QByteArray> fields = widgets.readLine().trimmed().split(' ');
    const quint32 windowID = fields.value(0).toUInt();

    std::shared_ptr<ScreenService> screen = X11ScreenService::open();
    std::optional<smartselection::Window> window;
    for (const CapturableWindow& w : screen->onScreenWindows()) {
        if (w.windowID == windowID) {
            window = smartselection::Window{w.windowID, w.ownerPID, w.frame};
        }
    }
    if (!window) {
        std::fprintf(stderr, "the window is not listed\n");
        return 1;
    }
    // The product's reader: 15 ms per request, 0.16 s for the walk.
    const smartselection::AtSpiAccessibilityReader reader(
        std::make_shared<AtspiAccessibilityTree>(std::make_shared<SystemPermissionProbes>()),
        screen, 0.015f);
    // Wait until the program has registered its tree; the first read that
    // finds it also sets up the connection to the accessibility bus.
    using Clock = std::chrono::steady_clock;
    double firstMs = 0;
    qsizetype firstRecorded = 0;
    const bool registered = QTest::qWaitFor(
        [&] {
            const auto start = Clock::now();
            firstRecorded = reader.elements(*window, {}).size();
            firstMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            return firstRecorded > 0;
        },
        15000);
    if (!registered) {
        std::fprintf(stderr, "the window's tree never appeared\n");
        return 1;
    }
    std::printf("first read: %lld recorded in %.1f ms\n", static_cast<long long>(firstRecorded),
                firstMs);

    std::vector<double> times;
    std::vector<double> recorded;
    int complete = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        const auto found = reader.elements(*window, {});
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        recorded.push_back(double(found.size()));
        complete += found.size() >= count ? 1 : 0;
        QTest::qWait(20);
    }
    std::printf(
        "%d buttons, %d reads: all recorded in %d; recorded p50 %.0f, min %.0f; "
        "read p50 %.1f ms, p95 %.1f ms, max %.1f ms\n",
        count, runs, complete, percentile(recorded, 0.5), percentile(recorded, 0),
        percentile(times, 0.5), percentile(times, 0.95), percentile(times, 1));
    widgets.closeWriteChannel();
    widgets.waitForFinished(5000);
    return 0;
}
