// The floor under Klipta's idle memory: a bare Qt Widgets process that shows
// one Chinese label and then waits, as an application whose interface is
// Chinese does at the least. bench/selection/memory-after-captures.sh runs
// it after Klipta in the same session and splits its resident memory the
// same way, so that what Klipta holds beyond any such process shows per
// mapping.
//
//   klipta_bare_label_probe
//
// Runs until it is ended (SIGTERM).

#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("截图"));
    label.show();
    return QApplication::exec();
}
