/*
 * Checks how the application's directories follow from the environment. Each test points the
 * variables it depends on into a fresh temporary directory, so the results don't depend on the
 * machine. The expected paths show two levels: the plain homes, and the application's own folders
 * below them.
 */
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/Places.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

using test::ScopedEnv;

TEST(PlacesTest, XdgVariablesWinWhenAbsolute) {
    QTemporaryDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", (dir.path() + "/cfg").toUtf8());
    ScopedEnv data("XDG_DATA_HOME", (dir.path() + "/data").toUtf8());
    ScopedEnv cache("XDG_CACHE_HOME", (dir.path() + "/cache").toUtf8());

    EXPECT_EQ(places::appConfigDirectory(), dir.path() + QStringLiteral("/cfg/Klipta"));
    EXPECT_EQ(places::appDataDirectory(), dir.path() + QStringLiteral("/data/Klipta"));
    EXPECT_EQ(places::appCacheDirectory(), dir.path() + QStringLiteral("/cache/Klipta"));
    EXPECT_EQ(places::backgroundsDirectory(),
              dir.path() + QStringLiteral("/data/Klipta/Backgrounds"));
    EXPECT_EQ(places::modelsDirectory(), dir.path() + QStringLiteral("/data/Klipta/Models"));
}

TEST(PlacesTest, EmptyOrRelativeXdgVariablesFallBackBelowHome) {
    QTemporaryDir home;
    ScopedEnv homeEnv("HOME", home.path().toUtf8());
    // An empty value counts as unset, and a relative one is ignored rather than resolved against
    // the working directory.
    for (const QByteArray& value : {QByteArray(""), QByteArray("relative/dir")}) {
        ScopedEnv config("XDG_CONFIG_HOME", value);
        ScopedEnv data("XDG_DATA_HOME", value);
        ScopedEnv cache("XDG_CACHE_HOME", value);
        EXPECT_EQ(places::configHome(), home.path() + QStringLiteral("/.config"));
        EXPECT_EQ(places::dataHome(), home.path() + QStringLiteral("/.local/share"));
        EXPECT_EQ(places::cacheHome(), home.path() + QStringLiteral("/.cache"));
    }
}

TEST(PlacesTest, DownloadsFallsBackToHomeWhenMissing) {
    QTemporaryDir home;
    ScopedEnv homeEnv("HOME", home.path().toUtf8());
    // Keeps the lookup inside the temporary home, away from the configuration of whoever runs the
    // tests.
    ScopedEnv config("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());

    EXPECT_EQ(places::downloadsDirectory(), home.path());

    // The same call gives a different answer once the folder exists, so the fallback must be
    // decided on each call and not remembered from the first.
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Downloads")));
    EXPECT_EQ(places::downloadsDirectory(), home.path() + QStringLiteral("/Downloads"));
}

}  // namespace
}  // namespace klipta
