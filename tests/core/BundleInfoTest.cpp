/*
 * Checks how an installation folder is recognised by its share/klipta/bundle.json marker and what
 * the resulting object then answers. The fixture gives a test a temporary root and writes the
 * marker into it; the lookup starts either from that root or from a folder that would hold an
 * executable. A missing or broken marker must end in the identity built into the program, and
 * within a time limit. The last test reads the real build folder instead, so it needs a finished
 * build.
 */
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/BundleInfo.h"
#include "support/HangGuard.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

using test::writeFile;

class BundleInfoTest : public ::testing::Test {
protected:
    QString root() const { return dir_.path(); }
    void writeMarker(const QByteArray& json) {
        writeFile(root() + QStringLiteral("/share/klipta/bundle.json"), json);
    }

    QTemporaryDir dir_;
};

TEST_F(BundleInfoTest, ValidMarkerMakesABundleWithItsPaths) {
    writeMarker(R"({"name":"Klipta","version":"9.8.7","identifier":"app.klipta.Klipta"})");

    const BundleInfo info = BundleInfo::forRoot(root());

    EXPECT_TRUE(info.isBundle());
    EXPECT_EQ(info.version(), QStringLiteral("9.8.7"));
    EXPECT_EQ(info.identifier(), QStringLiteral("app.klipta.Klipta"));
    EXPECT_EQ(info.helperToolPath(), root() + QStringLiteral("/libexec/klipta/klipta"));
    EXPECT_EQ(info.skillDocumentPath(),
              root() + QStringLiteral("/share/klipta/skills/klipta/SKILL.md"));
    EXPECT_EQ(info.modelsPath(), root() + QStringLiteral("/share/klipta/Models"));
    EXPECT_EQ(info.iconPath(QStringLiteral("KliptaTray")),
              root() + QStringLiteral("/share/klipta/icons/KliptaTray.svg"));
}

TEST_F(BundleInfoTest, FoundFromEitherExecutableFolder) {
    writeMarker(R"({"name":"Klipta","version":"1","identifier":"x"})");

    // Both folders must lead to the same root although they lie at different depths: one level
    // below it for /bin, two for /libexec/klipta.
    for (const char* folder : {"/bin", "/libexec/klipta"}) {
        const BundleInfo info = BundleInfo::forExecutableDirectory(root() + QLatin1String(folder));
        EXPECT_TRUE(info.isBundle()) << folder;
        EXPECT_EQ(info.rootPath(), QDir::cleanPath(root())) << folder;
    }
}

TEST_F(BundleInfoTest, MissingOrBrokenMarkerIsNotABundle) {
    const QString path = root() + QStringLiteral("/share/klipta/bundle.json");
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    // Returns a closure that writes the marker when its case runs, not when the table is built,
    // since the cases share one path. It keeps only the pointer, which works because the texts are
    // string literals.
    const auto marker = [this](const char* json) { return [this, json] { writeMarker(json); }; };
    const Case cases[] = {
        {"no marker", [] {}},
        {"not json", marker("{name: Klipta")},
        {"array", marker("[]")},
        {"no identifier", marker(R"({"name":"Klipta","version":"1"})")},
        {"wrong types", marker(R"({"name":"Klipta","version":1,"identifier":"x"})")},
        // Once a start that never ended, or read without end.
        {"fifo", [&path] { ::mkfifo(QFile::encodeName(path).constData(), 0600); }},
        {"link to a device",
         [&path] { ::symlink("/dev/zero", QFile::encodeName(path).constData()); }},
    };
    // mkfifo and symlink don't create parent folders, so the folder must exist before the first
    // case.
    QDir().mkpath(QFileInfo(path).absolutePath());
    for (const Case& c : cases) {
        // Clears what the previous case left: mkfifo and symlink fail on a name that exists.
        QFile::remove(path);
        c.make();
        const BundleInfo info = test::finishesWithin(std::chrono::seconds(20), c.name,
                                                     [&] { return BundleInfo::forRoot(root()); });
        EXPECT_FALSE(info.isBundle()) << c.name;
        // Outside a bundle the built-in identity still answers.
        EXPECT_EQ(info.identifier(), QStringLiteral(KLIPTA_IDENTIFIER)) << c.name;
        EXPECT_EQ(info.version(), QStringLiteral(KLIPTA_VERSION)) << c.name;
    }
}

TEST(BundleInfoBuildTree, TheBuildFolderIsABundle) {
    const QString buildDir = QStringLiteral(KLIPTA_BUILD_DIR);
    const BundleInfo info = BundleInfo::forExecutableDirectory(buildDir + QStringLiteral("/bin"));
    EXPECT_TRUE(info.isBundle());
    EXPECT_EQ(info.identifier(), QStringLiteral("app.klipta.Klipta"));
    EXPECT_EQ(info.name(), QStringLiteral("Klipta"));
    EXPECT_TRUE(QFileInfo(info.helperToolPath()).isExecutable());
    EXPECT_TRUE(QFileInfo(info.skillDocumentPath()).isFile());
    EXPECT_TRUE(QFileInfo(info.modelsPath()).isDir());
    EXPECT_TRUE(QFileInfo(info.iconPath(QStringLiteral("KliptaTray"))).isFile());
}

}  // namespace
}  // namespace klipta
