/*
 * Exercises unpacking, downloading, cancelling and removing the model against real files and a
 * local HTTP server. Archives built from ZipEntry lists go either straight to extractAndInstall or
 * through the server to a ModelManager. ModelFilesTest gives both kinds of test a sandboxed data
 * folder, and the manager fixture adds the server and a record of announced states. Manager tests
 * start an operation, let waitFor run the Qt event loop until the state is no longer busy, and
 * then compare the state, the recorded states and the files on disk.
 */
#include <functional>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/CaptureTypes.h"
#include "detectors/fixtures/LocalHttpServer.h"
#include "detectors/fixtures/ModelArchives.h"
#include "smartselection/model/ModelArchive.h"
#include "smartselection/model/ModelLocations.h"
#include "smartselection/model/ModelManager.h"
#include "support/TempDir.h"

namespace klipta {

// Unset optionals are written as "none", so an unknown total reads differently from a total of 0.
// The kind appears as its enumerator's number.
void PrintTo(const smartselection::ModelState& state, std::ostream* out) {
    *out << "{kind " << int(state.kind) << ", progress "
         << (state.progress ? std::to_string(*state.progress) : "none") << ", received "
         << state.receivedBytes << ", total "
         << (state.totalBytes ? std::to_string(*state.totalBytes) : "none") << ", size "
         << (state.sizeBytes ? std::to_string(*state.sizeBytes) : "none") << ", message \""
         << state.message.toStdString() << "\"}";
}

namespace {

using fixtures::ZipEntry;
using Response = fixtures::LocalHttpServer::Response;
using State = smartselection::ModelState;

const std::string kModel = "ui-groups-detection.mlmodelc";

// The prefix must be empty or end in a slash, since it is simply put in front: "export/v2/" gives
// "export/v2/ui-groups-detection.mlmodelc/model.onnx". The network bytes act as a marker by which
// a test later tells which copy is installed.
std::vector<ZipEntry> modelEntries(const std::string& prefix, const QByteArray& network = "net") {
    return {ZipEntry::folder(prefix + kModel + "/"),
            ZipEntry::file(prefix + kModel + "/model.onnx", network),
            ZipEntry::file(prefix + kModel + "/model.json", "{\"inputSize\": 64}")};
}

// Every path below `root`, hidden ones included, relative to it.
QStringList treeOf(const QString& root) {
    QStringList paths;
    // System is needed for FIFOs, device files and dangling links to be listed, which the hostile
    // archive cases could leave behind. Links are listed but not followed.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        paths << QDir(root).relativeFilePath(it.next());
    }
    // The iterator promises no order, so two snapshots can only be compared once sorted.
    paths.sort();
    return paths;
}

// Runs the event loop in slices of up to 20 ms while polling, because replies and queued signals
// are delivered only while events are processed; a plain sleep would hold them up. Passing a
// condition that is always false turns this into a fixed wait during which events are still
// handled.
bool waitFor(const std::function<bool()>& done, int milliseconds = 10000) {
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Asked once more, since the condition may have come true in the same round in which the
    // deadline ran out.
    return done();
}

// A sandbox: the models folder lives in a temporary data folder; archives
// and anything a hostile entry might reach lie next to it.
class ModelFilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sandbox_.isValid()); }

    QString path(const QString& name) const { return sandbox_.path() + QLatin1Char('/') + name; }
    QString modelsRoot() const { return smartselection::model::modelsRootDirectory(); }
    QString installed() const { return smartselection::model::downloadedModelDirectory(); }
    // The file sizes matter: "old" and "{}" make 5 bytes, the size the removal test expects in the
    // ready state.
    void installOldModel() {
        test::writeFile(installed() + QStringLiteral("/model.onnx"), "old");
        test::writeFile(installed() + QStringLiteral("/model.json"), "{}");
    }
    // Gives an empty array when the file is missing, so a comparison with "old" or "new" fails as
    // an ordinary expectation.
    QByteArray installedNetwork() const {
        QFile file(installed() + QStringLiteral("/model.onnx"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir sandbox_;
    // Declared after sandbox_, whose path it reads. The data folder is one level down, so archives
    // written with path() lie outside the models folder but inside what treeOf(sandbox_.path())
    // sees.
    test::ScopedEnv dataHome_{"XDG_DATA_HOME", (sandbox_.path() + "/data").toUtf8()};
};

using SmartSelectionModelArchiveTest = ModelFilesTest;

TEST_F(SmartSelectionModelArchiveTest, FindsTheModelAtTheTopOrNestedButNotHidden) {
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
        bool found;
    };
    std::vector<Case> cases;
    cases.push_back({"top level", modelEntries(""), true});
    cases.push_back({"nested in a folder", modelEntries("export/v2/"), true});
    cases.push_back({"only in a hidden folder", modelEntries(".cache/"), false});
    cases.push_back(
        {"description missing", {ZipEntry::file(kModel + "/model.onnx", "net")}, false});
    for (Case& c : cases) {
        // Cleared for each case, or a model installed by an earlier one could be taken for this
        // one's result.
        QDir(modelsRoot()).removeRecursively();
        const QString zip = path(QStringLiteral("model.zip"));
        fixtures::writeZip(zip, c.entries);
        smartselection::model::InstallToken token;
        // Success and failure leave by different ways, a returned path or a CaptureError, and each
        // branch checks c.found. A case that takes the wrong way therefore fails in the branch it
        // ends up in.
        try {
            const auto result = smartselection::model::extractAndInstall(zip, modelsRoot(), token);
            EXPECT_TRUE(c.found) << c.name;
            EXPECT_EQ(result, installed()) << c.name;
            EXPECT_EQ(installedNetwork(), "net") << c.name;
        } catch (const CaptureError& error) {
            EXPECT_FALSE(c.found) << c.name;
            EXPECT_EQ(error.message(),
                      QStringLiteral("下载的模型包格式无效，未找到 ui-groups-detection.mlmodelc。"))
                << c.name;
        }
        // The staging folder is gone whatever happened.
        const QStringList left = treeOf(modelsRoot()).filter(QStringLiteral(".staging"));
        EXPECT_TRUE(left.isEmpty()) << c.name << ": " << left.join(' ').toStdString();
    }
}

// Hostile archives write nothing outside the staging folder, fail with the
// unpacking message, and leave the installed model as it was.
TEST_F(SmartSelectionModelArchiveTest, RefusesHostileEntriesWithoutWritingAnything) {
    // Set low so that small archives can cross them: 64 entries, 1 MiB unpacked and a ratio of
    // 100.
    smartselection::model::ArchiveLimits limits;
    limits.maxEntries = 64;
    limits.maxTotalBytes = 1 << 20;
    limits.maxCompressionRatio = 100;
    struct Case {
        const char* name;
        std::vector<ZipEntry> extra;
    };
    // Each extra is added to an otherwise valid model, so a refusal can only be due to the extra.
    // In "climbs out inside" the path goes down one folder and up three, which ends two levels
    // above the start, the same place as "../../evil".
    std::vector<Case> cases = {
        {"climbs out", {ZipEntry::file("../../evil", "x")}},
        {"climbs out inside", {ZipEntry::file(kModel + "/../../../evil", "x")}},
        {"absolute", {ZipEntry::file((sandbox_.path() + "/evil").toStdString(), "x")}},
        {"backslash", {ZipEntry::file("..\\..\\evil", "x")}},
        {"symlink", {ZipEntry::link("evil-link", sandbox_.path().toUtf8())}},
        {"symlink then file through it",
         {ZipEntry::link("evil-link", sandbox_.path().toUtf8()),
          ZipEntry::file("evil-link/evil", "x")}},
        {"fifo", {{"evil-fifo", {}, S_IFIFO | 0644}}},
        {"device", {{"evil-device", {}, S_IFCHR | 0644}}},
        {"duplicate", {ZipEntry::file(kModel + "/model.onnx", "evil")}},
        {"too large", {ZipEntry::file("big", QByteArray(2 << 20, 'x'))}},
    };
    std::vector<ZipEntry> many;
    // 70 files and the 3 model entries make 73, above the limit of 64.
    for (int i = 0; i < 70; ++i) {
        many.push_back(ZipEntry::file("f" + std::to_string(i), "x"));
    }
    cases.push_back({"too many entries", many});
    // 900 KiB is 921600 bytes, which stays under the 1048576 bytes of the total limit, so that
    // limit does not hide the ratio check this case is meant for.
    QByteArray zeros(900 << 10, '\0');
    cases.push_back({"compression ratio", {ZipEntry::file("zeros", zeros)}});

    for (const Case& c : cases) {
        QDir(modelsRoot()).removeRecursively();
        // An installed copy has to be present in each round, as the test also checks that a
        // refusal leaves it alone.
        installOldModel();
        // The model comes first and the extras follow, so a bad entry can turn up after good ones
        // were already unpacked, and those must be cleaned up too.
        std::vector<ZipEntry> entries = modelEntries("");
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        const QString zip = path(QStringLiteral("hostile.zip"));
        fixtures::writeZip(zip, entries);
        // Taken after the archive is written, so hostile.zip is part of both snapshots.
        const QStringList before = treeOf(sandbox_.path());

        smartselection::model::InstallToken token;
        try {
            smartselection::model::extractAndInstall(zip, modelsRoot(), token, limits);
            ADD_FAILURE() << c.name << ": installed";
        } catch (const CaptureError& error) {
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("解压语义模型失败")))
                << c.name << ": " << error.message().toStdString();
        }
        // Covers the whole sandbox, so it catches an entry that escaped as well as a staging
        // folder left behind. It compares names only, which is why the network's content is
        // checked separately.
        EXPECT_EQ(treeOf(sandbox_.path()), before) << c.name;
        EXPECT_EQ(installedNetwork(), "old") << c.name;
    }
}

TEST_F(SmartSelectionModelArchiveTest, CorruptArchiveFailsWithTheUnpackingMessage) {
    const QString zip = path(QStringLiteral("corrupt.zip"));
    fixtures::writeZip(zip, modelEntries(""));
    QFile file(zip);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // A ZIP keeps its central directory at the end, so cutting the file in half removes the index
    // a reader needs.
    file.resize(file.size() / 2);
    file.close();
    smartselection::model::InstallToken token;
    // The inner handler checks the message and throws again, so that EXPECT_THROW still sees the
    // exception and its type.
    EXPECT_THROW(
        {
            try {
                smartselection::model::extractAndInstall(zip, modelsRoot(), token);
            } catch (const CaptureError& error) {
                EXPECT_TRUE(error.message().startsWith(QStringLiteral("解压语义模型失败：")));
                throw;
            }
        },
        CaptureError);
    // A missing models folder and an empty one both give an empty list; either is fine here.
    EXPECT_TRUE(treeOf(modelsRoot()).isEmpty());
}

TEST_F(SmartSelectionModelArchiveTest, ReplacesAnOlderCopyAndDiscardsACancelledOne) {
    installOldModel();
    const QString zip = path(QStringLiteral("model.zip"));
    fixtures::writeZip(zip, modelEntries("", "new"));

    smartselection::model::InstallToken cancelled;
    // Set before the call, so the installation finds itself cancelled from the start. That is
    // reported as nullopt rather than an exception, which lets a caller tell it from a failed
    // installation.
    cancelled.cancelled = true;
    EXPECT_EQ(smartselection::model::extractAndInstall(zip, modelsRoot(), cancelled), std::nullopt);
    EXPECT_EQ(installedNetwork(), "old");
    EXPECT_EQ(treeOf(modelsRoot()).filter(QStringLiteral(".staging")), QStringList());

    smartselection::model::InstallToken token;
    EXPECT_EQ(smartselection::model::extractAndInstall(zip, modelsRoot(), token), installed());
    EXPECT_EQ(installedNetwork(), "new");
    // Neither the old copy nor the staging folder stays behind.
    EXPECT_EQ(treeOf(modelsRoot()), QStringList({QString::fromStdString(kModel),
                                                 QString::fromStdString(kModel + "/model.json"),
                                                 QString::fromStdString(kModel + "/model.onnx")}));
    struct stat network;
    // Asserted rather than expected, because the mode is read from this struct next and would be
    // uninitialised if the call failed.
    ASSERT_EQ(::stat(QFile::encodeName(installed() + QStringLiteral("/model.onnx")).constData(),
                     &network),
              0);
    // The mask keeps the set-ID and sticky bits in the comparison, so these have to be clear as
    // well.
    EXPECT_EQ(network.st_mode & 07777, 0644u);
}

// The manager against a server on this machine.
class SmartSelectionModelManagerTest : public ModelFilesTest {
protected:
    // Turns a path on the local server into a full address. Tests that need an address elsewhere,
    // or an unusable one, call makeManagerFor directly.
    std::unique_ptr<smartselection::ModelManager> makeManager(
        const QByteArray& path, smartselection::ModelManager::Options options = {}) {
        return makeManagerFor(server_.url(path).toString(), std::move(options));
    }
    // The address reaches the manager only through this environment, which holds nothing else, so
    // settings of the test process play no part.
    std::unique_ptr<smartselection::ModelManager> makeManagerFor(
        const QString& url, smartselection::ModelManager::Options options = {}) {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("KLIPTA_SMART_SELECTION_MODEL_URL"), url);
        auto manager = std::make_unique<smartselection::ModelManager>(
            environment, BundleInfo::forRoot(QString()), std::move(options));
        // Records the state at each announcement, so a test can check the steps in between and not
        // just the end. The manager is also the context object, which ends the connection with it.
        // The lambda holds a raw pointer, since the unique_ptr is moved out to the caller. The
        // list keeps growing across managers, so a test that creates several clears it before
        // reading.
        QObject::connect(manager.get(), &smartselection::ModelManaging::stateChanged, manager.get(),
                         [this, m = manager.get()] { states_.push_back(m->state()); });
        return manager;
    }
    QByteArray archiveBytes(const QByteArray& network = "net") {
        const QString zip = path(QStringLiteral("served.zip"));
        fixtures::writeZip(zip, modelEntries("", network));
        QFile file(zip);
        // ASSERT cannot be used in a function that returns a value, so a failure is only recorded
        // here.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
    // Also true before anything was started. Waiting on it works because startDownload switches to
    // the downloading state before it returns.
    static bool settled(const smartselection::ModelManager& manager) {
        return !manager.state().isBusy();
    }

    fixtures::LocalHttpServer server_;
    std::vector<State> states_;
};

TEST_F(SmartSelectionModelManagerTest, DownloadsAndInstallsWithAndWithoutALength) {
    for (const bool withLength : {true, false}) {
        QDir(modelsRoot()).removeRecursively();
        states_.clear();
        const QByteArray archive = archiveBytes();
        server_.route("/model.zip", Response::ok(archive, withLength));
        auto manager = makeManager("/model.zip");
        ASSERT_EQ(manager->state(), State::notInstalled());
        QSignalSpy announced(manager.get(),
                             &smartselection::ModelManaging::modelAvailabilityChanged);

        manager->startDownload();
        // Checked without running the event loop: the state changes inside the call, with nothing
        // received and the total still unknown.
        EXPECT_EQ(manager->state(), State::downloading(std::nullopt, 0, std::nullopt));
        manager->startDownload();  // ignored while one runs
        ASSERT_TRUE(waitFor([&] { return settled(*manager); }));

        EXPECT_EQ(manager->state().kind, State::Kind::ready)
            << manager->state().message.toStdString();
        EXPECT_EQ(manager->state().sizeBytes,
                  smartselection::ModelManager::directorySize(installed()));
        EXPECT_TRUE(manager->canRemoveDownloadedModel());
        // One announcement for the one installation, although startDownload was called twice.
        EXPECT_EQ(announced.count(), 1);
        EXPECT_EQ(server_.requests().back(), "/model.zip");

        bool sawExtracting = false;
        bool sawProgress = false;
        for (const State& state : states_) {
            if (state.kind == State::Kind::downloading) {
                // Fractions and totals only when the server gave a length.
                EXPECT_EQ(state.progress.has_value(), state.totalBytes.has_value());
                if (state.totalBytes) {
                    EXPECT_TRUE(withLength);
                    EXPECT_EQ(*state.totalBytes, archive.size());
                    EXPECT_DOUBLE_EQ(*state.progress, double(state.receivedBytes) / archive.size());
                }
                // The state announced at the start has 0 bytes received and must not count as
                // progress.
                sawProgress |= state.receivedBytes > 0;
            }
            sawExtracting |= state.kind == State::Kind::extracting;
        }
        EXPECT_TRUE(sawExtracting);
        EXPECT_TRUE(sawProgress);
        // The archive in the temporary folder was deleted.
        EXPECT_TRUE(QDir::temp()
                        .entryList({QStringLiteral("klipta-model-*")}, QDir::Files)
                        .filter(QRegularExpression(QStringLiteral("\\.zip$")))
                        .isEmpty());
    }
}

TEST_F(SmartSelectionModelManagerTest, ServerFailuresShowTheirTexts) {
    // The good archive is reached only through the redirect from /moved.zip. That redirect is
    // plain HTTP, but it stays on this machine and is therefore followed, whereas the one to
    // another host over plain HTTP is refused.
    server_.route("/final.zip", Response::ok(archiveBytes()));
    server_.route("/moved.zip", Response::redirect(server_.url("/final.zip").toEncoded()));
    server_.route("/plain-elsewhere.zip", Response::redirect("http://example.invalid/model.zip"));
    server_.route("/broken.zip", Response::failing(500, "oops"));
    server_.route("/garbage.zip", Response::ok("this is not a zip archive"));
    struct Case {
        QByteArray path;
        State expected;
    };
    const Case cases[] = {
        {"/missing.zip", State::failed(QStringLiteral("模型文件尚未上传到服务器（HTTP 404）。"))},
        {"/broken.zip", State::failed(QStringLiteral("模型下载失败（HTTP 500）。"))},
        {"/plain-elsewhere.zip",
         State::failed(QStringLiteral("模型下载被重定向到不安全的地址，已停止下载。"))},
        {"/moved.zip", State::ready(std::nullopt)},
    };
    for (const Case& c : cases) {
        // Without this, a model installed by an earlier case could still be there when the next
        // manager looks at the folder.
        QDir(modelsRoot()).removeRecursively();
        auto manager = makeManager(c.path);
        manager->startDownload();
        ASSERT_TRUE(waitFor([&] { return settled(*manager); })) << c.path.toStdString();
        // The table cannot know the installed size, so for a success only the kind is compared.
        // Failures are compared whole, message included.
        if (c.expected.kind == State::Kind::ready) {
            EXPECT_EQ(manager->state().kind, State::Kind::ready)
                << manager->state().message.toStdString();
        } else {
            EXPECT_EQ(manager->state(), c.expected) << c.path.toStdString();
        }
    }
    // The server answers with success here, so the download itself goes through and the failure
    // comes from unpacking. Only the start of the message is fixed; the reason after it is left
    // open.
    auto garbage = makeManager("/garbage.zip");
    garbage->startDownload();
    ASSERT_TRUE(waitFor([&] { return settled(*garbage); }));
    EXPECT_EQ(garbage->state().kind, State::Kind::failed);
    EXPECT_TRUE(garbage->state().message.startsWith(QStringLiteral("解压语义模型失败")));
}

// The temporary archives of downloads; none may stay behind.
QStringList temporaryArchives() {
    // Looks in the system's temporary folder, not the sandbox, because changing XDG_DATA_HOME does
    // not move that one.
    return QDir::temp()
        .entryList({QStringLiteral("klipta-model-*")}, QDir::Files)
        .filter(QRegularExpression(QStringLiteral("\\.zip$")));
}

// A body that never ends, or one longer than the limit, stops at the limit:
// nothing past it reaches the temporary folder, and the connection closes.
TEST_F(SmartSelectionModelManagerTest, ADownloadStopsAtTheSizeLimit) {
    // Three ways past the limit: a body without an end, one whose length is announced, and one
    // whose length is not. The second can be recognised from the header, the others only by
    // counting what arrives. The two finite bodies are 3 MiB against a limit of 1 MiB.
    server_.route("/endless.zip", Response::neverEnding(QByteArray(64 << 10, 'z')));
    server_.route("/announced.zip", Response::ok(QByteArray(3 << 20, 'z')));
    server_.route("/unannounced.zip", Response::ok(QByteArray(3 << 20, 'z'), false));
    smartselection::ModelManager::Options options;
    // 1 << 20 is 1048576 bytes, which the message shows as 1 MB.
    options.maxArchiveBytes = 1 << 20;
    for (const QByteArray path : {"/endless.zip", "/announced.zip", "/unannounced.zip"}) {
        states_.clear();
        auto manager = makeManager(path, options);
        manager->startDownload();
        ASSERT_TRUE(waitFor([&] { return settled(*manager); })) << path.toStdString();
        EXPECT_EQ(manager->state(),
                  State::failed(QStringLiteral("模型文件超过 1 MB 的大小上限，已停止下载。")))
            << path.toStdString();
        for (const State& state : states_) {
            // Holds for each announced state along the way, so the count shown to the user does
            // not overshoot before the failure either.
            EXPECT_LE(state.receivedBytes, options.maxArchiveBytes) << path.toStdString();
        }
        EXPECT_TRUE(temporaryArchives().isEmpty()) << path.toStdString();
        // The closing of the connection reaches the server as an event, so it may come later than
        // the failed state and needs its own wait.
        EXPECT_TRUE(waitFor([&] { return server_.openConnections() == 0; })) << path.toStdString();
        EXPECT_FALSE(QFileInfo::exists(installed()));
    }
}

TEST_F(SmartSelectionModelManagerTest, NetworkFailuresShowTheirCauseInChinese) {
    // A port nothing listens on.
    QTcpServer closed;
    // Port 0 lets the system choose a free port. Once the listener is closed, a connection to that
    // number is refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    // The port has to be read before close(), as a server that is not listening reports 0.
    const QString refused = QStringLiteral("http://127.0.0.1:%1/m.zip").arg(closed.serverPort());
    closed.close();
    server_.route("/hang-up.zip", Response::hungUp());
    // Each text ends with the opening bracket. What follows it is worded by the system or Qt and
    // is not compared.
    const std::pair<QString, QString> cases[] = {
        {refused, QStringLiteral("模型下载失败：服务器拒绝连接（")},
        {server_.url("/hang-up.zip").toString(),
         QStringLiteral("模型下载失败：服务器提前断开了连接（")},
    };
    for (const auto& [url, text] : cases) {
        auto manager = makeManagerFor(url);
        manager->startDownload();
        ASSERT_TRUE(waitFor([&] { return settled(*manager); })) << url.toStdString();
        EXPECT_EQ(manager->state().kind, State::Kind::failed) << url.toStdString();
        // The cause in Chinese, the system's own words after it.
        EXPECT_TRUE(manager->state().message.startsWith(text))
            << manager->state().message.toStdString();
        // With the prefix check this pins both ends of the message and leaves the part inside the
        // brackets free.
        EXPECT_TRUE(manager->state().message.endsWith(QStringLiteral("）。")))
            << manager->state().message.toStdString();
    }
}

// No address comes with the application: one the environment does not give
// (or gives unusable) means no request at all, and the settings say why.
TEST_F(SmartSelectionModelManagerTest, WithoutADownloadAddressNothingIsRequested) {
    EXPECT_TRUE(smartselection::ModelManager::downloadURL(QProcessEnvironment()).isEmpty());
    for (const QString& unusable :
         {QString(), QStringLiteral("  "), QStringLiteral("ftp://x/m.zip"),
          QStringLiteral("not an address")}) {
        auto manager = makeManagerFor(unusable);
        EXPECT_FALSE(manager->hasDownloadAddress()) << unusable.toStdString();
        // Both the automatic and the explicit start must do nothing, and the state stays at not
        // installed instead of turning into a failure.
        manager->startDownloadIfNeeded();
        EXPECT_EQ(manager->state(), State::notInstalled()) << unusable.toStdString();
        manager->startDownload();
        EXPECT_EQ(manager->state(), State::notInstalled()) << unusable.toStdString();
    }
    // Lets events run for 200 ms, so that a request sent by mistake would have time to reach the
    // server and be counted.
    waitFor([] { return false; }, 200);
    EXPECT_TRUE(server_.requests().empty());
    // The counterpart to the loop: a usable address is recognised, so the refusals above are not
    // just a constant answer.
    EXPECT_TRUE(makeManager("/model.zip")->hasDownloadAddress());
}

TEST_F(SmartSelectionModelManagerTest, RedirectsOnlyToHttpsOrThisMachine) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com/m.zip", true}, {"http://127.0.0.1:8080/m.zip", true},
        {"http://localhost/m.zip", true},    {"http://[::1]/m.zip", true},
        {"http://example.com/m.zip", false}, {"http://10.0.0.1/m.zip", false},
        {"ftp://127.0.0.1/m.zip", false},    {"file:///etc/passwd", false},
    };
    for (const auto& [url, allowed] : cases) {
        EXPECT_EQ(smartselection::ModelManager::isAllowedRedirect(QUrl(QString::fromLatin1(url))),
                  allowed)
            << url;
    }
}

TEST_F(SmartSelectionModelManagerTest, CancelEndsAStalledDownloadAndAStaleReportChangesNothing) {
    server_.route("/stall.zip", Response::stalled(archiveBytes()));
    auto manager = makeManager("/stall.zip");
    manager->startDownload();
    // Waits for the first bytes, so the cancellation meets a transfer in progress and not one that
    // is still connecting.
    ASSERT_TRUE(waitFor([&] { return manager->state().receivedBytes > 0; }));

    manager->cancelDownload();
    // No waiting in between: cancelling takes effect before the call returns.
    EXPECT_EQ(manager->state(), State::notInstalled());
    // The connection is closed, and nothing of the cancelled download comes
    // back to change the state.
    EXPECT_TRUE(waitFor([&] { return server_.openConnections() == 0; }))
        << server_.openConnections() << " of " << server_.requests().size();
    // Counted once the connection is closed, so any further announcement during the next 300 ms
    // must be a late report from the cancelled download.
    const std::size_t reported = states_.size();
    waitFor([] { return false; }, 300);
    EXPECT_EQ(states_.size(), reported);
    EXPECT_EQ(manager->state(), State::notInstalled());

    // A new download after the cancelled one runs normally.
    server_.route("/stall.zip", Response::ok(archiveBytes()));
    // The manager keeps its address, so the route under the same path was replaced with a complete
    // answer. This shows that a cancellation leaves nothing behind that blocks the next start.
    manager->startDownload();
    ASSERT_TRUE(waitFor([&] { return settled(*manager); }));
    EXPECT_EQ(manager->state().kind, State::Kind::ready);
}

TEST_F(SmartSelectionModelManagerTest, NoDataForTheRequestTimeOutFailsTheDownload) {
    server_.route("/stall.zip", Response::stalled(archiveBytes()));
    smartselection::ModelManager::Options options;
    // Far below the 10 seconds waitFor allows, so the manager's own timeout ends the download and
    // not the test's deadline.
    options.requestTimeout = std::chrono::milliseconds(200);
    auto manager = makeManager("/stall.zip", options);
    manager->startDownload();
    ASSERT_TRUE(waitFor([&] { return settled(*manager); }));
    EXPECT_EQ(manager->state(), State::failed(QStringLiteral("请求超时。")));
}

TEST_F(SmartSelectionModelManagerTest, RemovalDeletesOnlyTheDownloadedCopy) {
    auto manager = makeManager("/unused.zip");
    QSignalSpy announced(manager.get(), &smartselection::ModelManaging::modelAvailabilityChanged);
    manager->removeInstalledModel();  // nothing installed: no error, still announced
    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(manager->state(), State::notInstalled());

    installOldModel();
    // The files were put there without the manager's help, so it has to look at the folder again
    // before its state can change.
    manager->refreshStatus();
    EXPECT_EQ(manager->state(), State::ready(5));  // "old" + "{}"
    EXPECT_TRUE(manager->canRemoveDownloadedModel());
    manager->removeInstalledModel();
    EXPECT_FALSE(QFileInfo::exists(installed()));
    EXPECT_EQ(manager->state(), State::notInstalled());
    // One announcement for the removal with nothing installed and one for the real removal;
    // refreshing the status added none.
    EXPECT_EQ(announced.count(), 2);

    // A link in the downloaded copy's place is removed, never what it points to.
    const QString outside = path(QStringLiteral("outside-model"));
    test::writeFile(outside + QStringLiteral("/model.onnx"), "keep");
    test::writeFile(outside + QStringLiteral("/model.json"), "{}");
    // The link needs an existing parent folder, and the test files just written went to a
    // different place.
    QDir().mkpath(modelsRoot());
    ASSERT_TRUE(QFile::link(outside, installed()));
    manager->removeInstalledModel();
    // A recursive deletion that went through the link would have emptied the folder outside.
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/model.onnx")));
}

TEST_F(SmartSelectionModelManagerTest, CancelDuringInstallationKeepsTheOldModel) {
    installOldModel();
    server_.route("/model.zip", Response::ok(archiveBytes("new")));
    auto manager = makeManager("/model.zip");
    // The moment the installation starts, the user cancels.
    QObject::connect(manager.get(), &smartselection::ModelManaging::stateChanged, manager.get(),
                     [&] {
                         // Cancels from inside the manager's own signal, the earliest point at
                         // which a listener can learn of the installation. The check on the kind
                         // keeps the other state changes from cancelling too.
                         if (manager->state().kind == State::Kind::extracting) {
                             manager->cancelDownload();
                         }
                     });
    manager->startDownload();
    ASSERT_TRUE(waitFor([&] { return settled(*manager); }));
    // Cancelling falls back to what is on disk. The old copy is still installed, so the state is
    // ready and not notInstalled.
    EXPECT_EQ(manager->state().kind, State::Kind::ready);
    // Either the swap had already happened or it never will; here the
    // cancel came first, so the old copy stays.
    waitFor([] { return false; }, 500);
    // Read after a further 500 ms of events, so an installation still running in the background
    // would have had time to replace the old network.
    EXPECT_EQ(installedNetwork(), "old");
    EXPECT_EQ(treeOf(modelsRoot()).filter(QStringLiteral(".staging")), QStringList());
}

}  // namespace
}  // namespace klipta
