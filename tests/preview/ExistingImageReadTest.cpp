#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/CaptureTypes.h"
#include "preview/PreviewEditorSession.h"
#include "support/CraftedPng.h"
#include "support/HangGuard.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

// Pixel rows of zeros (each with its filter byte), deflated.
QByteArray zeroRows(quint32 width, quint32 height, int bitsPerPixel) {
    const uLong rowBytes = 1 + (uLong(width) * bitsPerPixel + 7) / 8;
    const QByteArray raw(qsizetype(rowBytes * height), '\0');
    QByteArray out(qsizetype(compressBound(uLong(raw.size()))), Qt::Uninitialized);
    uLongf outLength = uLongf(out.size());
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &outLength,
                        reinterpret_cast<const Bytef*>(raw.constData()), uLong(raw.size()), 9),
              Z_OK);
    out.truncate(qsizetype(outLength));
    return out;
}

// Each of these once hung the worker that opens a screenshot from the
// gallery (and with it the quit), or decoded into gigabytes.
TEST(ExistingImageReadTest, RefusesWhatIsNotAPictureWithinTheLimitUndecoded) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        std::function<void(const QString& path)> make;
    };
    const Case cases[] = {
        {"fifo.png",
         [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); }},
        {"zero.png",
         [](const QString& p) {
             ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(p).constData()), 0);
         }},
        {"folder.png", [](const QString& p) { ASSERT_TRUE(QDir().mkpath(p)); }},
        // Whole pictures just over and far over the shared limit: a few
        // kilobytes each, a gigabyte or four in the editor's format.
        {"Klipta-mono-bomb.png",
         [](const QString& p) {
             test::writeFile(p, test::pngDeclaring(16400, 16400, 1, 0, zeroRows(16400, 16400, 1)));
         }},
        {"Klipta-bomb.png",
         [](const QString& p) { test::writeFile(p, test::pngDeclaring(32000, 32000)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        c.make(path);
        test::finishesWithin(std::chrono::seconds(30), c.name, [&] {
            try {
                PreviewEditorSession::readExistingImage(path);
                ADD_FAILURE() << "opened";
            } catch (const CaptureError& error) {
                EXPECT_EQ(error.message(), QStringLiteral("无法打开截图文件。"));
            }
        });
    }
}

}  // namespace
}  // namespace klipta
