// Renders a page of the settings window into a PNG, for a look at it:
//   klipta_settings_showcase <page 0-4> <light|dark> <out.png> [none|solid|gradient|image]
//                            [scrolled]
// (with QT_SCALE_FACTOR=2 for a doubled scale); "scrolled" scrolls the page
// halfway first, which shows its scroller. Not run by ctest.

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "settings/SettingsFixture.h"
#include "shell/Application.h"

using namespace klipta;

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 4) {
        qWarning("usage: klipta_settings_showcase <page 0-4> <light|dark> <out.png> [style]");
        return 2;
    }
    const int page = QByteArray(argv[1]).toInt();
    applyAppTheme(QByteArray(argv[2]) == "dark" ? AppTheme::dark : AppTheme::light);
    const QString out = QString::fromLocal8Bit(argv[3]);

    test::SettingsFixture f;
    // As the application brings its pages in.
    f.pagePreparation = SettingsView::PagePreparation::sliced;
    f.probes->screen = false;
    f.probes->accessibility = false;
    f.permissions->refresh();
    const bool scrolled = QByteArray(argv[argc - 1]) == "scrolled";
    if (argc > 4 && !(argc == 5 && scrolled)) {
        if (auto style = fromRaw<BackgroundStyle>(QString::fromUtf8(argv[4]))) {
            f.preferences->setStyle(*style);
        } else if (QByteArray(argv[4]) == "solid") {
            f.preferences->setStyle(BackgroundStyle::solid);
        } else if (QByteArray(argv[4]) == "gradient") {
            f.preferences->setStyle(BackgroundStyle::gradient);
        } else if (QByteArray(argv[4]) == "image") {
            f.preferences->setStyle(BackgroundStyle::image);
        }
        f.preferences->setUseRealBackdropFusion(true);
    }
    f.preferences->setGalleryShortcut(f.preferences->regionShortcut());
    f.navigation.setSelection(static_cast<SettingsSection>(page));
    std::unique_ptr<SettingsView> view(f.makeView());
    view->resize(760, 580);
    view->show();
    if (scrolled) {
        QTimer::singleShot(300, [&] {
            QScrollBar* bar = view->scrollArea()->verticalScrollBar();
            bar->setValue(bar->maximum() / 2);
        });
    }
    QTimer::singleShot(600, [&] {
        view->grab().save(out);
        QApplication::quit();
    });
    return application.exec();
}
