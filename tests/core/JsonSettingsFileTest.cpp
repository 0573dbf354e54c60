/*
 * Exercises a key and value store backed by a JSON file, working on real files in a temporary
 * folder. The usual path is to change one JsonSettingsFile, then flush it or let it end, and open
 * a second store on the same path, so that the answer comes from the disk and not from memory.
 * Writes are deferred, so a look at the file is only meaningful after one of those two steps. To
 * tell whether a write took place, tests stamp the file with an old modification time and see if
 * the stamp survives. Other tests put damaged text, links, folders or special files at the path
 * and expect the old entry under a ".corrupt-" name and a new file in its place.
 */
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointF>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "core/AtomicFiles.h"
#include "core/JsonSettingsFile.h"
#include "core/RegularFile.h"
#include "support/HangGuard.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

using test::readFile;

// GoogleTest builds a new fixture for each test, so each one has its own folder, which is removed
// when the fixture goes.
class JsonSettingsFileTest : public ::testing::Test {
protected:
    // Only names the path: the Klipta folder does not exist yet. The store has to create it on its
    // first write, while a test that puts a link there makes the folder itself beforehand.
    QString path() const { return dir_.path() + QStringLiteral("/Klipta/settings.json"); }
    // Hidden entries are listed too, so a temporary file whose name starts with a dot would show
    // up as a leftover.
    QStringList folderEntries() const {
        return QDir(dir_.path() + QStringLiteral("/Klipta"))
            .entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    QTemporaryDir dir_;
};

struct RoundTripCase {
    // Becomes the suffix of the test's name, so it has to be unique in the suite and made of
    // letters, digits and underscores.
    const char* name;
    QVariant value;
    // GoogleTest finds this by argument-dependent lookup and prints the name where it would
    // otherwise dump the bytes of the struct.
    friend void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }
};

class JsonFileRoundTripTest : public JsonSettingsFileTest,
                              public ::testing::WithParamInterface<RoundTripCase> {};

// Checks the type separately from the value, because QVariant compares numbers across types: a
// 64.0 that came back as the integer 64 would still compare equal.
TEST_P(JsonFileRoundTripTest, ValueKeepsItsKindAndBytesThroughTheFile) {
    const QVariant& value = GetParam().value;
    {
        // The scope ends this store, and with it the pending change is written, before the next
        // store opens the file.
        JsonSettingsFile store(path());
        ASSERT_TRUE(store.setValue(QStringLiteral("k"), value));
    }
    JsonSettingsFile reread(path());
    const QVariant back = reread.value(QStringLiteral("k"));
    // An invalid variant here means that the key did not survive, so the comparisons below would
    // say nothing.
    ASSERT_TRUE(back.isValid());
    // Integers come back as qint64 whatever integer type was stored, and a
    // string list as an array of strings.
    int expectedType = value.typeId();
    // For the "Int" case, QVariant(7) goes in as Int and is expected back as LongLong; the other
    // scalar kinds must keep their type.
    if (expectedType == QMetaType::Int) {
        expectedType = QMetaType::LongLong;
    } else if (expectedType == QMetaType::QStringList) {
        expectedType = QMetaType::QVariantList;
    }
    EXPECT_EQ(back.typeId(), expectedType);
    if (value.typeId() == QMetaType::QStringList) {
        // The types differ by now (a list of variants against a string list), so both sides are
        // converted to string lists first.
        EXPECT_EQ(back.toStringList(), value.toStringList());
    } else if (value.typeId() == QMetaType::QVariantList) {
        const QVariantList a = value.toList();
        const QVariantList b = back.toList();
        ASSERT_EQ(a.size(), b.size());
        // Both checks are needed for each element. In {10, 20.5, 4.0, -3} the third one prints as
        // "4" whether it is a double or an integer, so only the type shows that it stayed a
        // double; the expected types are LongLong, Double, Double, LongLong.
        for (qsizetype i = 0; i < a.size(); ++i) {
            EXPECT_EQ(b[i].typeId(),
                      a[i].typeId() == QMetaType::Int ? QMetaType::LongLong : a[i].typeId());
            EXPECT_EQ(b[i].toString(), a[i].toString());
        }
    } else if (value.typeId() == QMetaType::Double) {
        // Bit-exact, not approximately equal.
        EXPECT_EQ(back.toDouble(), value.toDouble());
    } else {
        // An int is widened to qint64 first, the form in which integers are read back.
        EXPECT_EQ(back, value.typeId() == QMetaType::Int ? QVariant(value.toLongLong()) : value);
    }
}

// The values sit at the edges of each kind. 0.1 + 0.2 is 0.30000000000000004 and needs 17
// significant digits to survive as text, and 5e-324 is the smallest double above zero. The lowest
// qint64 has no positive counterpart, so it cannot be read as digits and then negated. The binary
// case gives its length of 6 because it starts with a zero byte, at which a length taken from the
// literal would stop.
INSTANTIATE_TEST_SUITE_P(
    Kinds, JsonFileRoundTripTest,
    ::testing::Values(
        RoundTripCase{"BoolTrue", QVariant(true)}, RoundTripCase{"BoolFalse", QVariant(false)},
        RoundTripCase{"Int", QVariant(7)},
        RoundTripCase{"LargeInteger", QVariant(std::numeric_limits<qint64>::min())},
        RoundTripCase{"IntegralDouble", QVariant(64.0)},
        RoundTripCase{"FractionDouble", QVariant(0.1 + 0.2)},
        RoundTripCase{"TinyDouble", QVariant(5e-324)},
        RoundTripCase{"ChineseString", QVariant(QStringLiteral("图片 渐变 \"引号\"\n"))},
        RoundTripCase{"EmptyString", QVariant(QString(""))},
        RoundTripCase{"ShortcutData",
                      QVariant(QByteArray(R"({"keyCode":13,"carbonModifiers":2304})"))},
        RoundTripCase{"EmptyData", QVariant(QByteArray(""))},
        RoundTripCase{"BinaryData", QVariant(QByteArray("\x00\xff\xfe{\"a", 6))},
        RoundTripCase{"NumberArray", QVariant(QVariantList{10, 20.5, 4.0, -3})},
        RoundTripCase{"MixedArray",
                      QVariantList{QStringLiteral("纯色"), true, QByteArray("x"), QVariantList{}}},
        RoundTripCase{"StringList",
                      QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")})}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// Runs one store through adding, removing and overwriting, and after each flush reads the file
// with a new store. The state of the folder is checked once for each way of making temporary
// files.
TEST_F(JsonSettingsFileTest, EveryChangeReachesTheDiskWithoutLeftovers) {
    JsonSettingsFile store(path());
    EXPECT_FALSE(QFile::exists(path()));  // nothing written until something changes

    store.setValue(QStringLiteral("capture.padding"), 64.0);
    store.setValue(QStringLiteral("capture.after.copy"), true);
    store.flush();
    EXPECT_TRUE(JsonSettingsFile(path()).contains(QStringLiteral("capture.after.copy")));

    // Removing a key is a change like any other and has to reach the file, while the other key
    // stays.
    store.remove(QStringLiteral("capture.after.copy"));
    store.flush();
    JsonSettingsFile reread(path());
    EXPECT_FALSE(reread.contains(QStringLiteral("capture.after.copy")));
    EXPECT_EQ(reread.value(QStringLiteral("capture.padding")), QVariant(64.0));

    // The permissions are compared as a whole, not masked, so an added group or other bit fails
    // the check. Qt reports the rights of the owner and those of the current user separately,
    // which is why mode 0600 shows up as four flags.
    const auto onlyTheSettingsFileReadableByItsUser = [&] {
        // The temporary file of each write was renamed over the settings file.
        EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("settings.json")});
        // Only this user may read the settings.
        EXPECT_EQ(QFile::permissions(path()),
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    };
    onlyTheSettingsFileReadableByItsUser();

    // The same where the temporary file has a name while it is written (a
    // file system without unnamed files, such as a FUSE mount).
    files::testing::useNamedTemporaryFiles(true);
    // The switch belongs to no store and would stay on for later tests in this process, so it is
    // turned back on every way out of this one.
    const auto unnamedAgain = qScopeGuard([] { files::testing::useNamedTemporaryFiles(false); });
    // Differs from the 64.0 already stored; the same value again would cause no write, and the
    // named temporary file would not be exercised.
    store.setValue(QStringLiteral("capture.padding"), 12.0);
    store.flush();
    EXPECT_EQ(JsonSettingsFile(path()).value(QStringLiteral("capture.padding")), QVariant(12.0));
    onlyTheSettingsFileReadableByItsUser();
}

// Each write puts a new file in place: one that still carries the mark (an
// old modification time) has not been written since it was marked.
void markFile(const QString& path) {
    // Sets access and modification time to 1000 seconds after the epoch, in 1970, which no file
    // written during the test can have.
    const timespec times[2] = {{1000, 0}, {1000, 0}};
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but goes
    // on.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Also false when the file is missing or cannot be examined. stat() follows links, so for a linked
// path it is the target's time that counts.
bool stillMarked(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 &&
           status.st_mtim.tv_sec == 1000;
}

// Two marks are used: the first shows that the burst causes no write while it lasts, the second
// that the single delayed write left nothing pending.
TEST_F(JsonSettingsFileTest, ABurstOfChangesIsWrittenOnceAndReadAtOnce) {
    JsonSettingsFile store(path());
    store.setValue(QStringLiteral("capture.padding"), 64.0);
    // Puts a file in place, since there has to be one to mark.
    store.flush();
    markFile(path());

    // A slider being dragged: every value is read back at once, and the file
    // is not rewritten for each.
    for (int i = 0; i <= 100; ++i) {
        // The last round stores 100 * 1.5 = 150.0, the value expected in the file at the end.
        store.setValue(QStringLiteral("capture.padding"), i * 1.5);
        EXPECT_EQ(store.value(QStringLiteral("capture.padding")), QVariant(i * 1.5));
    }
    // No event loop has run since the mark was set; the wait below runs one.
    EXPECT_TRUE(stillMarked(path()));
    // Polls while handling events, for at most five seconds, until the mark is gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !stillMarked(path()); }, 5000))
        << "the burst never reached the file";
    // Marks the file that the delayed write has just made. If a change were still pending, flush()
    // would write once more and clear the mark.
    markFile(path());
    store.flush();
    EXPECT_TRUE(stillMarked(path())) << "the burst took more than one write";
    EXPECT_EQ(JsonSettingsFile(path()).value(QStringLiteral("capture.padding")), QVariant(150.0));
}

// Has two halves: storing equal values leaves the file alone, and storing the same number or text
// as another kind does not.
TEST_F(JsonSettingsFileTest, StoringTheValueAKeyHoldsWritesNothing) {
    JsonSettingsFile store(path());
    const QVariantMap values{{QStringLiteral("b"), true},
                             {QStringLiteral("i"), qint64(7)},
                             {QStringLiteral("d"), 64.0},
                             {QStringLiteral("s"), QStringLiteral("图片")},
                             {QStringLiteral("data"), QByteArray("{}")},
                             {QStringLiteral("a"), QVariantList{1.0, 2.0, 3.0, 4.0}}};
    // Goes through the same map twice, so the second round stores values identical in type and
    // content to those the store already holds.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        store.setValue(it.key(), it.value());
    }
    store.flush();
    markFile(path());
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        store.setValue(it.key(), it.value());
    }
    // Removing a key that is not there is no change either.
    store.remove(QStringLiteral("absent"));
    store.flush();
    EXPECT_TRUE(stillMarked(path()));

    // The same number in another stored form is a change: what is stored
    // keeps the form its writer gave it.
    struct Case {
        const char* key;
        QVariant value;
    };
    // Each case changes only the kind: 64.0 to 64, 7 to 7.0, a string to its UTF-8 bytes, and a
    // list of doubles to integers. QVariant's own comparison finds 64.0 and 64 equal, so it is not
    // enough to decide whether a number has changed.
    for (const Case& c :
         {Case{"d", QVariant(qint64(64))}, Case{"i", QVariant(7.0)},
          Case{"s", QVariant(QByteArray("图片"))}, Case{"a", QVariant(QVariantList{1, 2, 3, 4})}}) {
        const QString key = QString::fromLatin1(c.key);
        // Set again in each round, because the round before has put a new, unmarked file in place.
        markFile(path());
        store.setValue(key, c.value);
        store.flush();
        EXPECT_FALSE(stillMarked(path())) << c.key;
        // Compares the serialized text, which tells 64 from 64.0 but not int from qint64. The
        // types themselves would differ, as an int is read back as qint64.
        EXPECT_EQ(JsonSettingsFile::serialize({{key, c.value}}),
                  JsonSettingsFile::serialize({{key, JsonSettingsFile(path()).value(key)}}))
            << c.key;
    }
}

TEST_F(JsonSettingsFileTest, ChangesPendingWhenTheStoreEndsAreWritten) {
    {
        // With a delay of an hour the timed write cannot come during the test, so only the end of
        // the store can produce the file.
        JsonSettingsFile store(path(), std::chrono::hours(1));
        store.setValue(QStringLiteral("app.theme"), QStringLiteral("dark"));
        EXPECT_FALSE(QFile::exists(path()));
    }
    EXPECT_EQ(JsonSettingsFile(path()).stringValue(QStringLiteral("app.theme")),
              QStringLiteral("dark"));
}

// Settings kept with other dotfiles: the link stays, its target is written.
TEST_F(JsonSettingsFileTest, ALinkedSettingsFileIsWrittenThroughTheLink) {
    const QString dotfiles = dir_.path() + QStringLiteral("/dotfiles");
    const QString target = dotfiles + QStringLiteral("/klipta/settings.json");
    test::writeFile(target, R"({"app.theme": "light"})");
    // symlink() does not create folders, so the one that holds the link has to exist first.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path()).absolutePath()));
    // A relative link to a relative link, as dotfile managers make them.
    const QString middle = dotfiles + QStringLiteral("/current.json");
    // A relative target is resolved from the folder that holds the link. From Klipta the outer
    // link leads to dotfiles/current.json, and from dotfiles that one leads on to
    // klipta/settings.json, which is the target file.
    ASSERT_EQ(::symlink("klipta/settings.json", QFile::encodeName(middle).constData()), 0);
    ASSERT_EQ(::symlink("../dotfiles/current.json", QFile::encodeName(path()).constData()), 0);

    {
        JsonSettingsFile store(path());
        EXPECT_TRUE(store.corruptCopyPath().isEmpty());
        EXPECT_EQ(store.stringValue(QStringLiteral("app.theme")), QStringLiteral("light"));
        store.setValue(QStringLiteral("app.theme"), QStringLiteral("dark"));
        store.flush();
        // A second write, made when the store ends, shows that the links still work after the
        // first one.
        store.setValue(QStringLiteral("capture.padding"), 12.0);
    }
    // A rename onto the link's own path would have put a regular file here and left the target
    // with its old contents.
    EXPECT_TRUE(QFileInfo(path()).isSymLink());
    EXPECT_TRUE(QFileInfo(middle).isSymLink());
    const JsonSettingsFile reread(target);
    EXPECT_EQ(reread.stringValue(QStringLiteral("app.theme")), QStringLiteral("dark"));
    EXPECT_EQ(reread.value(QStringLiteral("capture.padding")), QVariant(12.0));
    // The temporary files were made beside the target and renamed there.
    EXPECT_EQ(QDir(dotfiles + QStringLiteral("/klipta"))
                  .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("settings.json")});
    // The folder of the link holds just the link: no temporary file and no copy set aside.
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("settings.json")});
}

// A dangling link counts as a file not yet made, not as damage, so nothing is set aside. The
// target's folder does not exist either, and the first write has to create it.
TEST_F(JsonSettingsFileTest, ALinkToNothingYetGetsItsTargetOnTheFirstChange) {
    const QString target = dir_.path() + QStringLiteral("/dotfiles/settings.json");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path()).absolutePath()));
    ASSERT_EQ(
        ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path()).constData()), 0);
    {
        JsonSettingsFile store(path());
        EXPECT_TRUE(store.corruptCopyPath().isEmpty());
        store.setValue(QStringLiteral("a"), true);
    }
    EXPECT_TRUE(QFileInfo(path()).isSymLink());
    EXPECT_EQ(JsonSettingsFile(target).value(QStringLiteral("a")), QVariant(true));
}

// A link made, while the application runs, to what is no settings file: the
// write treats it as the start does (kept aside, a new file in its place)
// and never replaces what it points at, which may be a device node.
TEST_F(JsonSettingsFileTest, ALinkToWhatIsNoSettingsFileIsKeptAsideAndItsTargetUntouched) {
    // Each case makes one kind of entry for the link to point at; make() tells whether that
    // worked.
    struct Case {
        const char* name;
        std::function<bool(const QByteArray& path)> make;
    };
    std::vector<Case> cases = {
        {"Fifo", [](const QByteArray& p) { return ::mkfifo(p.constData(), 0600) == 0; }},
        {"Socket",
         [](const QByteArray& p) {
             // If socket() fails, bind() on -1 fails too and the case reports false.
             const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // sun_path is a short fixed array. qstrncpy cuts a longer path and still terminates
             // it; the socket would then lie elsewhere and the lstat() of the target below would
             // fail.
             qstrncpy(address.sun_path, p.constData(), sizeof address.sun_path);
             const bool bound =
                 ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
             ::close(fd);
             // Binding creates the entry in the file system, and it stays there after the
             // descriptor is closed.
             return bound;
         }},
        {"Folder", [](const QByteArray& p) { return ::mkdir(p.constData(), 0700) == 0; }},
    };
    // A copy of /dev/zero's node needs the right to make device nodes.
    if (::geteuid() == 0) {
        cases.push_back({"DeviceNode", [](const QByteArray& p) {
                             return ::mknod(p.constData(), S_IFCHR | 0600, makedev(1, 5)) == 0;
                         }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir_.path() + QLatin1Char('/') + QLatin1String(c.name);
        const QString file = folder + QStringLiteral("/settings.json");
        const QByteArray target = QFile::encodeName(folder + QStringLiteral("/elsewhere"));
        ASSERT_TRUE(QDir().mkpath(folder));
        test::writeFile(file, R"({"a": 1})");

        // Opened while the file is still a good one, so "a" is in memory before the path is
        // swapped for a link.
        JsonSettingsFile store(file);
        ASSERT_TRUE(c.make(target));
        // The inode number and type identify the target. A file renamed over it would bring
        // another inode.
        struct stat before {};
        ASSERT_EQ(::lstat(target.constData(), &before), 0);
        // The link can only be made once the name is free; symlink() fails on an existing path.
        ASSERT_TRUE(QFile::remove(file));
        ASSERT_EQ(::symlink(target.constData(), QFile::encodeName(file).constData()), 0);

        store.setValue(QStringLiteral("b"), 2);
        store.flush();

        struct stat after {};
        ASSERT_EQ(::lstat(target.constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "what the link points at was replaced";
        EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
        EXPECT_TRUE(regularfile::isRegularFile(file));
        EXPECT_FALSE(QFileInfo(file).isSymLink());
        const JsonSettingsFile reread(file);
        // This value can only come from the store's memory, as the file it was read from is gone
        // and the link leads to no settings.
        EXPECT_EQ(reread.value(QStringLiteral("a")), QVariant(qint64(1)));
        EXPECT_EQ(reread.value(QStringLiteral("b")), QVariant(qint64(2)));
        // QDir::System is needed because Qt counts FIFOs, sockets and device nodes as system
        // entries and would otherwise leave out a link to one.
        const QStringList aside =
            QDir(folder).entryList({QStringLiteral("settings.json.corrupt-*")},
                                   QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        ASSERT_EQ(aside.size(), 1);
        // It is the link itself that was moved aside, so it still names the same target.
        EXPECT_EQ(QFileInfo(folder + QLatin1Char('/') + aside.first()).symLinkTarget(),
                  QFile::decodeName(target));
    }
}

TEST_F(JsonSettingsFileTest, RefusesNonFiniteDoublesAndUnknownKinds) {
    JsonSettingsFile store(path());
    // JSON has no way to write NaN or infinity.
    EXPECT_FALSE(store.setValue(QStringLiteral("n"), std::nan("")));
    // One element that cannot be stored refuses the whole list; HUGE_VAL is infinity.
    EXPECT_FALSE(store.setValue(QStringLiteral("n"), QVariantList{1.0, HUGE_VAL}));
    EXPECT_FALSE(store.setValue(QStringLiteral("n"), QVariant(QPointF(1, 2))));
    // A refused value leaves no trace in memory either, so the key is still unknown.
    EXPECT_FALSE(store.contains(QStringLiteral("n")));
    EXPECT_FALSE(QFile::exists(path()));
}

struct DamagedCase {
    const char* name;
    QByteArray contents;
    // Which of the keys "a", "b" and "c" can still be read; empty where the whole text is given
    // up.
    QStringList keysRead;
    friend void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }
};

class JsonFileDamagedTest : public JsonSettingsFileTest,
                            public ::testing::WithParamInterface<DamagedCase> {};

// Opening alone has to make the copy, before any change is stored; the later write must then leave
// it as it is.
TEST_P(JsonFileDamagedTest, KeepsACopyBeforeAnythingIsWritten) {
    const DamagedCase& c = GetParam();
    test::writeFile(path(), c.contents);

    JsonSettingsFile store(path());
    QStringList keys;
    // Asks in a fixed order, so the list can be compared directly with keysRead.
    for (const QString& key : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
        if (store.contains(key)) {
            keys << key;
        }
    }
    EXPECT_EQ(keys, c.keysRead);
    ASSERT_FALSE(store.corruptCopyPath().isEmpty());
    EXPECT_TRUE(store.corruptCopyPath().startsWith(path() + QStringLiteral(".corrupt-")));
    // Compares the raw bytes, so text that is not valid UTF-8 has to be kept unaltered as well.
    EXPECT_EQ(readFile(store.corruptCopyPath()), c.contents);

    // The next change rewrites the settings file; the copy is untouched.
    ASSERT_TRUE(store.setValue(QStringLiteral("z"), 1));
    store.flush();
    EXPECT_EQ(readFile(store.corruptCopyPath()), c.contents);
    JsonSettingsFile reread(path());
    EXPECT_TRUE(reread.contains(QStringLiteral("z")));
    // What was written is well formed, so opening it again sets nothing aside.
    EXPECT_TRUE(reread.corruptCopyPath().isEmpty());
}

// In "UnknownForms" the good key is kept while the null and the bad base64 are dropped, and a copy
// is still made. 1e999 is beyond the largest double, about 1.8e308, and a null inside an array
// drops that array. "DeepObjects" turns each of its 30000 braces into {"k": and so nests objects
// around a single 0. "JustTooDeep" has the root and 64 arrays, 65 levels in all, where 64 are
// allowed.
INSTANTIATE_TEST_SUITE_P(
    Files, JsonFileDamagedTest,
    ::testing::Values(
        DamagedCase{"NotJson", "{\"a\": 1, ", {}}, DamagedCase{"NotAnObject", "[1, 2]", {}},
        DamagedCase{"InvalidUtf8", "{\"a\": \"\xff\"}", {}},
        DamagedCase{"UnknownForms",
                    R"({"a": 1, "b": null, "c": {"data": "!!notbase64"}})",
                    {QStringLiteral("a")}},
        DamagedCase{"NonFiniteNumber", R"({"a": 1e999, "b": [1, null]})", {}},
        // Nesting deep enough to exhaust the stack of a
        // recursive reader, in about 60 KB.
        DamagedCase{"DeepArrays",
                    "{\"a\": 1, \"b\": " + QByteArray(30000, '[') + QByteArray(30000, ']') + "}",
                    {}},
        DamagedCase{"DeepObjects",
                    "{\"a\": 1, \"b\": " + QByteArray(30000, '{').replace("{", "{\"k\":") + "0" +
                        QByteArray(30000, '}') + "}",
                    {}},
        // One level beyond the limit, the root object counted.
        DamagedCase{
            "JustTooDeep", "{\"a\": " + QByteArray(64, '[') + QByteArray(64, ']') + "}", {}}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) { return info.param.name; });

// Each of these once hung the start for ever (no window, SIGTERM ignored),
// read without end, or cost seconds and gigabytes to read. None is read: the
// entry itself is moved aside, and the first change makes a new file.
TEST_F(JsonSettingsFileTest, WhatIsNotASettingsFileIsMovedAsideUnread) {
    // Valid settings text, made of many small arrays, just over the limit.
    QByteArray oversized = "{";
    // Stops at the first entry that takes the text past the limit, so it exceeds the limit by
    // little more than one line.
    for (int i = 0; oversized.size() <= JsonSettingsFile::kMaxFileSize; ++i) {
        oversized += "\"k" + QByteArray::number(i) + "\": [1, 2, 3, 4],\n";
    }
    // The last entry has no comma after it, which keeps the text valid: its size is the only
    // reason to refuse it.
    oversized += "\"end\": 0}";

    struct Case {
        const char* name;
        std::function<bool(const QByteArray& path)> make;
        mode_t kind;  // what stands at the copy's path afterwards
    };
    const Case cases[] = {
        {"Fifo", [](const QByteArray& p) { return ::mkfifo(p.constData(), 0600) == 0; }, S_IFIFO},
        {"LinkToDevZero",
         [](const QByteArray& p) { return ::symlink("/dev/zero", p.constData()) == 0; }, S_IFLNK},
        {"Oversized",
         [&oversized](const QByteArray& p) {
             test::writeFile(QFile::decodeName(p), oversized);
             return true;
         },
         S_IFREG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir_.path() + QLatin1Char('/') + QLatin1String(c.name) +
                             QStringLiteral("/settings.json");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
        ASSERT_TRUE(c.make(QFile::encodeName(file)));

        // Opening a FIFO to read waits for a writer, and /dev/zero has no end, so a store that
        // tried to read either would not return. The store also ends inside the guarded function,
        // which puts its final write under the same time limit.
        test::finishesWithin(std::chrono::seconds(20), c.name, [&] {
            JsonSettingsFile store(file);
            EXPECT_TRUE(store.isPersistent());
            // "k0" is the first key of the oversized text; finding it would mean that the file had
            // been read after all.
            EXPECT_FALSE(store.contains(QStringLiteral("k0")));
            ASSERT_TRUE(store.corruptCopyPath().startsWith(file + QStringLiteral(".corrupt-")))
                << store.corruptCopyPath().toStdString();
            struct stat status {};
            // lstat() does not follow the link, so a moved link shows as S_IFLNK and not as the
            // device behind it.
            ASSERT_EQ(::lstat(QFile::encodeName(store.corruptCopyPath()).constData(), &status), 0);
            EXPECT_EQ(status.st_mode & S_IFMT, c.kind);
            // Not flushed here: the store ends with the function and writes the change then.
            store.setValue(QStringLiteral("a"), 1);
        });
        EXPECT_TRUE(regularfile::isRegularFile(file));
        EXPECT_EQ(JsonSettingsFile(file).value(QStringLiteral("a")), QVariant(qint64(1)));
    }
}

// The root object and 63 arrays make 64 levels, the deepest that is accepted. The string under "b"
// holds 100 more brackets, which would go far beyond the limit if they were counted.
TEST_F(JsonSettingsFileTest, NestingUpToTheLimitIsRead) {
    // Brackets inside strings do not count.
    test::writeFile(path(), "{\"a\": " + QByteArray(63, '[') + QByteArray(63, ']') + ", \"b\": \"" +
                                QByteArray(100, '[') + "\"}");
    JsonSettingsFile store(path());
    EXPECT_TRUE(store.corruptCopyPath().isEmpty());
    EXPECT_TRUE(store.contains(QStringLiteral("a")));
    EXPECT_EQ(store.value(QStringLiteral("b")).toString(), QString(100, '['));
}

TEST_F(JsonSettingsFileTest, AFolderInPlaceOfTheFileIsMovedAsideNotLost) {
    // Makes a folder that is itself called settings.json.
    ASSERT_TRUE(QDir().mkpath(path()));
    test::writeFile(path() + QStringLiteral("/inside"), "keep me");

    JsonSettingsFile store(path());
    ASSERT_FALSE(store.corruptCopyPath().isEmpty());
    // The folder is moved as a whole, so its contents are found under the new name.
    EXPECT_EQ(readFile(store.corruptCopyPath() + QStringLiteral("/inside")), "keep me");
    EXPECT_TRUE(store.setValue(QStringLiteral("a"), 1));
    store.flush();
    EXPECT_EQ(JsonSettingsFile(path()).value(QStringLiteral("a")), QVariant(qint64(1)));
}

// Needs no fixture: serialize() is static, and the text is checked without a file.
TEST(JsonFileFormTest, IntegersAndDoublesAreTellableApartInTheText) {
    const QByteArray text = JsonSettingsFile::serialize({{QStringLiteral("i"), 64},
                                                         {QStringLiteral("d"), 64.0},
                                                         {QStringLiteral("b"), QByteArray("hi")}});
    // What follows the number matters: a line break or a comma, depending on whether the entry is
    // the last. Looking for "64" alone would also accept 64.0.
    EXPECT_TRUE(text.contains("\"i\": 64\n") || text.contains("\"i\": 64,")) << text.constData();
    EXPECT_TRUE(text.contains("\"d\": 64.0")) << text.constData();
    // Bytes are written as an object with a "data" member in base64, in which "hi" is aGk=. That
    // keeps them apart from a plain string.
    EXPECT_TRUE(text.contains("\"data\": \"aGk=\"")) << text.constData();
}

}  // namespace
}  // namespace klipta
