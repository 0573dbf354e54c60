// A window of plain Qt buttons in a process of its own, with accessibility
// on, for the X11 tests and the benchmark of the accessibility tree (smart
// selection never reads its own process's tree).
//
//   klipta_accessible_widgets COUNT
//
// Shows COUNT push buttons of 56 × 30 points, 20 to a row, each at
// (10 + 60 · column, 10 + 34 · row) in the window, and the window at
// (100, 100). Prints "<window id> <pid>" once the window is mapped, then
// keeps it on screen until its standard input closes.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv) {
    // Accessibility for this process whatever the session says.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 3;
    constexpr int columns = 20;
    QWidget window;
    window.setWindowTitle(QStringLiteral("accessible widgets"));
    for (int i = 0; i < count; ++i) {
        auto* button = new QPushButton(QStringLiteral("B%1").arg(i), &window);
        button->setGeometry(10 + (i % columns) * 60, 10 + (i / columns) * 34, 56, 30);
    }
    const int rows = (count + columns - 1) / columns;
    window.setFixedSize(20 + std::min(count, columns) * 60, 20 + rows * 34);
    window.move(100, 100);
    window.show();
    QTimer::singleShot(200, &window, [&window] {
        std::printf("%llu %lld\n", static_cast<unsigned long long>(window.winId()),
                    static_cast<long long>(::getpid()));
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&app] {
        char c;
        if (::read(STDIN_FILENO, &c, 1) <= 0) {
            app.quit();
        }
    });
    return app.exec();
}
