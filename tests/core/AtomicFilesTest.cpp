#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/AtomicFiles.h"

namespace klipta {
namespace {

mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Sets the umask for one test and restores it after.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }

private:
    mode_t previous_;
};

// Every writer of the application (settings, exports, agent files and tools)
// asks for its own mode; the umask still applies as to any new file.
TEST(AtomicFilesTest, NewFilesGetTheAskedModeUnderTheUmask) {
    struct Case {
        mode_t asked;
        mode_t umask;
        mode_t expected;
    };
    const Case cases[] = {
        {0644, 022, 0644},
        {0600, 022, 0600},
        {0755, 022, 0755},
        {0755, 077, 0700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.asked << " under " << c.umask);
        const UmaskScope mask(c.umask);
        QTemporaryDir dir;
        files::WriteOptions options;
        options.mode = c.asked;

        const QString replaced = dir.filePath(QStringLiteral("replaced"));
        files::writeAtomically("old", replaced, options);
        files::writeAtomically("new", replaced, options);
        EXPECT_EQ(modeOf(replaced), c.expected);

        const QString created = files::writeNewFile(
            "bytes", dir.path(), [](int) { return QStringLiteral("created"); }, options);
        EXPECT_EQ(modeOf(created), c.expected);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2)
            << "a temporary file was left behind";
    }
}

}  // namespace
}  // namespace klipta
