// Opens one picture the way the application does, once, so that the peak
// memory of that alone can be read off `/usr/bin/time -v`:
//   klipta_image_peak_memory editor FILE   the editor's reading of a saved file
//   klipta_image_peak_memory import FILE   the background library's import
// bench/preview/image-peak-memory.sh makes the pictures and runs both.

#include <cstdio>

#include <QGuiApplication>
#include <QTemporaryDir>

#include "core/BackgroundImageStorage.h"
#include "core/CaptureTypes.h"
#include "core/ImageLimits.h"
#include "preview/PreviewEditorSession.h"

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    klipta::imagelimits::install();
    const QStringList arguments = QGuiApplication::arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: %s editor|import FILE\n", argv[0]);
        return 2;
    }
    const QString& file = arguments.at(2);
    try {
        if (arguments.at(1) == QStringLiteral("editor")) {
            const klipta::CaptureResult result =
                klipta::PreviewEditorSession::readExistingImage(file);
            std::printf("opened %d x %d\n", result.image.width(), result.image.height());
        } else {
            QTemporaryDir library;
            const klipta::BackgroundImageStorage storage(library.path());
            const klipta::BackgroundImageItem item = storage.importImage(file);
            std::printf("imported %lld bytes\n",
                        static_cast<long long>(QFileInfo(library.filePath(item.fileName)).size()));
        }
    } catch (const klipta::CaptureError& error) {
        std::printf("refused: %s\n", qPrintable(error.message()));
    }
    return 0;
}
