#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <stop_token>
#include <sys/stat.h>
#include <thread>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "core/CaptureTypes.h"
#include "detectors/fixtures/DamagedModel.h"
#include "smartselection/model/ModelChecks.h"
#include "smartselection/model/ModelConfiguration.h"
#include "smartselection/model/ModelManager.h"
#include "smartselection/model/ModelProbe.h"
#include "smartselection/model/OnnxSemanticProvider.h"
#include "smartselection/model/SemanticModel.h"
#include "smartselection/model/SemanticModelCache.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

using ProbeKind = smartselection::model::ProbeOutcome::Kind;

const QString kProbe = QStringLiteral(KLIPTA_BUILD_DIR "/libexec/klipta/klipta-model-probe");

// The record lives in a temporary data folder; the probe is the one the build
// installs into its bundle tree.
class SmartSelectionModelChecksTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sandbox_.isValid());
        smartselection::model::setProbeExecutable(kProbe);
        smartselection::model::clearModelCache();
    }
    void TearDown() override { smartselection::model::setProbeExecutable(QString()); }

    QString folder(const QString& name) const {
        return sandbox_.path() + QStringLiteral("/") + name;
    }
    QProcessEnvironment environmentFor(const QString& model) const {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("KLIPTA_SMART_SELECTION_MODEL_PATH"), model);
        return environment;
    }
    static QString loadFailure(const QString& model) {
        try {
            smartselection::SemanticModel::load(model);
        } catch (const CaptureError& error) {
            return error.message();
        }
        return QString();
    }

    QTemporaryDir sandbox_;
    test::ScopedEnv dataHome_{"XDG_DATA_HOME", (sandbox_.path() + "/data").toUtf8()};
};

// The pre-warm of a model whose network crashes OpenCV's reader would take
// the application down with it; the probe takes the crash instead, the model
// is marked damaged, the Labs page says so and the model is switched off.
TEST_F(SmartSelectionModelChecksTest, ACrashingNetworkIsMarkedDamagedInsteadOfCrashingTheApp) {
    const QString damaged = folder(QStringLiteral("damaged"));
    fixtures::writeModel(damaged, fixtures::crashingNetwork());
    const QProcessEnvironment environment = environmentFor(damaged);
    const BundleInfo noBundle = BundleInfo::forRoot(QString());

    smartselection::OnnxSemanticProvider::prewarmIfAvailable(environment, noBundle);

    const std::optional<QString> damage = smartselection::model::knownDamage(damaged);
    ASSERT_TRUE(damage.has_value());
    // SIGSEGV, or the exit status of a sanitizer that caught the read first.
    EXPECT_TRUE(damage->startsWith(QStringLiteral("读取模型时崩溃："))) << damage->toStdString();
    EXPECT_EQ(smartselection::ModelManager(environment, noBundle, {}).state(),
              smartselection::ModelState::failed(smartselection::model::damagedText(*damage)));
    EXPECT_FALSE(
        smartselection::model::currentConfiguration(environment, noBundle).aiAssistance.enabled);

    // Known now: a later load refuses at once, without the probe.
    smartselection::model::setProbeExecutable(folder(QStringLiteral("no-such-probe")));
    EXPECT_EQ(loadFailure(damaged), smartselection::model::damagedText(*damage));
}

TEST_F(SmartSelectionModelChecksTest, AModelIsProbedOnceAndAgainOnlyWhenItsBytesChange) {
    const QString model = folder(QStringLiteral("model"));
    QFile network(fixtures::testModel() + QStringLiteral("/model.onnx"));
    ASSERT_TRUE(network.open(QIODevice::ReadOnly));
    const QByteArray bytes = network.readAll();
    fixtures::writeModel(model, bytes);

    EXPECT_EQ(loadFailure(model), QString());
    EXPECT_EQ(smartselection::model::knownDamage(model), std::nullopt);

    // Without a probe, what loaded safely before still loads.
    smartselection::model::setProbeExecutable(folder(QStringLiteral("no-such-probe")));
    EXPECT_EQ(loadFailure(model), QString());

    // The same size and the same last change, other bytes: checked again,
    // which needs the probe.
    struct stat before {};
    const QByteArray onnx = QFile::encodeName(model + QStringLiteral("/model.onnx"));
    ASSERT_EQ(::stat(onnx.constData(), &before), 0);
    QByteArray changed = bytes;
    changed[changed.size() - 1] = char(changed[changed.size() - 1] ^ 1);
    fixtures::writeModel(model, changed);
    const struct timespec times[] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, onnx.constData(), times, 0), 0);
    EXPECT_TRUE(loadFailure(model).startsWith(QStringLiteral("无法检查本地语义模型：")))
        << loadFailure(model).toStdString();
}

// Model files are outside input: whatever stands in their place fails the
// load as a damaged model, at once, and never reaches the probe.
TEST_F(SmartSelectionModelChecksTest, FilesThatAreNoModelFailWithoutHanging) {
    QFile source(fixtures::testModel() + QStringLiteral("/model.onnx"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray network = source.readAll();
    struct Case {
        const char* name;
        std::function<void(const QString& model)> spoil;
        QString failure;
    };
    const auto path = [](const QString& model, const char* name) {
        return QFile::encodeName(model + QLatin1Char('/') + QLatin1String(name));
    };
    const Case cases[] = {
        {"description is a FIFO",
         [&](const QString& model) {
             QFile::remove(model + QStringLiteral("/model.json"));
             ASSERT_EQ(::mkfifo(path(model, "model.json").constData(), 0600), 0);
         },
         QStringLiteral("无法加载本地语义模型：model.json 不是普通文件")},
        {"network is a link to an endless device",
         [&](const QString& model) {
             QFile::remove(model + QStringLiteral("/model.onnx"));
             ASSERT_TRUE(
                 QFile::link(QStringLiteral("/dev/zero"), model + QStringLiteral("/model.onnx")));
         },
         QStringLiteral("无法加载本地语义模型：model.onnx 不是普通文件")},
        {"network is a folder",
         [&](const QString& model) {
             QFile::remove(model + QStringLiteral("/model.onnx"));
             ASSERT_TRUE(QDir().mkpath(model + QStringLiteral("/model.onnx")));
         },
         QStringLiteral("无法加载本地语义模型：model.onnx 不是普通文件")},
        {"description too large",
         [&](const QString& model) {
             test::writeFile(model + QStringLiteral("/model.json"), QByteArray((1 << 20) + 1, ' '));
         },
         QStringLiteral("无法加载本地语义模型：model.json 过大")},
        {"description no JSON",
         [&](const QString& model) {
             test::writeFile(model + QStringLiteral("/model.json"), "{\"inputSize\": ");
         },
         QStringLiteral(
             "无法加载本地语义模型：model.json 无效（model.json is not a JSON object）")},
    };
    // A probe that cannot run: none of these may get as far as needing it.
    smartselection::model::setProbeExecutable(folder(QStringLiteral("no-such-probe")));
    for (const Case& c : cases) {
        const QString model = folder(QString::fromLatin1(c.name));
        fixtures::writeModel(model, network);
        c.spoil(model);
        EXPECT_EQ(loadFailure(model), c.failure) << c.name;
    }
}

// The probe's verdicts, from stand-ins that behave as a probe may.
TEST_F(SmartSelectionModelChecksTest, TheProbesEndIsItsVerdict) {
    struct Case {
        const char* name;
        const char* script;
        ProbeKind kind;
        const char* detail;
    };
    const Case cases[] = {
        {"reads and agrees", "cat >/dev/null; echo ok", ProbeKind::loaded, ""},
        {"agrees without reading", "echo ok", ProbeKind::loaded, ""},
        {"refuses", "cat >/dev/null; printf 'error\\tbad network\\n'", ProbeKind::refused,
         "bad network"},
        {"crashes", "kill -SEGV $$", ProbeKind::crashed, "SIGSEGV"},
        {"exits without a verdict", "exit 3", ProbeKind::crashed, "exit status 3"},
        {"says nothing", "cat >/dev/null", ProbeKind::crashed, "no verdict"},
        {"hangs", "exec sleep 30", ProbeKind::timedOut, ""},
        {"closes its output and goes on", "exec >&- <&-; exec sleep 30", ProbeKind::timedOut, ""},
    };
    // Larger than any socket buffer, so that writing has to wait for reading.
    const std::string network(8 << 20, 'n');
    for (const Case& c : cases) {
        const QString script = folder(QStringLiteral("probe.sh"));
        test::writeFile(script, QByteArray("#!/bin/sh\n") + c.script + "\n");
        ASSERT_EQ(::chmod(QFile::encodeName(script).constData(), 0700), 0);
        const smartselection::model::ProbeOutcome outcome =
            smartselection::model::runProbe(QFile::encodeName(script).toStdString(), "{}", network,
                                            std::chrono::milliseconds(1500));
        EXPECT_EQ(outcome.kind, c.kind) << c.name;
        EXPECT_EQ(outcome.detail, c.detail) << c.name;
    }
    EXPECT_EQ(
        smartselection::model::runProbe("/no/such/probe", "{}", "", std::chrono::seconds(1)).kind,
        ProbeKind::notRun);
}

// A stand-in probe that does what `rest` says, writes its process id to
// `pidFile`, and after 20 s (far longer than a stop takes) marks its own
// end with a file `pidFile` + ".ended": a probe that was ended leaves none.
QByteArray probeScript(const QString& pidFile, const char* rest) {
    const QByteArray pid = QFile::encodeName(pidFile);
    return QByteArray("#!/bin/sh\n") + rest + "\necho $$ >" + pid + ".tmp && mv " + pid + ".tmp " +
           pid + "\nsleep 20\ntouch " + pid + ".ended\n";
}

// The process id the stand-in wrote, once it has.
std::optional<pid_t> waitForPid(const QString& pidFile) {
    std::optional<pid_t> pid;
    (void)QTest::qWaitFor(
        [&] {
            QFile file(pidFile);
            if (file.open(QIODevice::ReadOnly)) {
                pid = pid_t(file.readAll().trimmed().toInt());
            }
            return pid.has_value();
        },
        10000);
    return pid;
}

bool hasEnded(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Quitting asks a probe that is still running to end, and kills one that
// does not: the caller gets its answer at once instead of after the probe's
// minute, and no probe outlives it.
TEST_F(SmartSelectionModelChecksTest, AStopEndsTheProbeAtOnceEvenOneThatIgnoresTheRequest) {
    const struct {
        const char* name;
        const char* before;
    } cases[] = {
        {"hangs", ""},
        {"ignores the request to end", "trap '' TERM"},
        {"closed its output", "exec >&- <&-"},
    };
    const QString pidFile = folder(QStringLiteral("probe.pid"));
    const QString script = folder(QStringLiteral("probe.sh"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(pidFile);
        test::writeFile(script, probeScript(pidFile, c.before));
        ASSERT_EQ(::chmod(QFile::encodeName(script).constData(), 0700), 0);
        std::stop_source stop;
        std::optional<smartselection::model::ProbeOutcome> outcome;
        std::thread waiting([&] {
            outcome = smartselection::model::runProbe(QFile::encodeName(script).toStdString(), "{}",
                                                      "n", smartselection::model::kProbeTimeout,
                                                      stop.get_token());
        });
        const std::optional<pid_t> pid = waitForPid(pidFile);
        stop.request_stop();
        waiting.join();
        ASSERT_TRUE(pid.has_value());
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->kind, ProbeKind::stopped);
        EXPECT_TRUE(hasEnded(*pid)) << "the probe outlived the stop";
        EXPECT_FALSE(QFile::exists(pidFile + QStringLiteral(".ended")))
            << "the stop waited for the probe to end by itself";
    }
}

// A check whose probe is ended because the application quits learns nothing
// about the model: it fails, records no verdict, and the next check (of the
// next run) probes the model again.
TEST_F(SmartSelectionModelChecksTest, ACheckStoppedByQuittingRecordsNothing) {
    const QString model = folder(QStringLiteral("model"));
    fixtures::writeModel(model, fixtures::crashingNetwork());
    const QString pidFile = folder(QStringLiteral("probe.pid"));
    const QString script = folder(QStringLiteral("probe.sh"));
    test::writeFile(script, probeScript(pidFile, "cat >/dev/null"));
    ASSERT_EQ(::chmod(QFile::encodeName(script).constData(), 0700), 0);
    smartselection::model::setProbeExecutable(script);
    const auto allow = qScopeGuard([] { smartselection::model::allowChecks(); });

    QString failure;
    std::thread loading([&] { failure = loadFailure(model); });
    const std::optional<pid_t> pid = waitForPid(pidFile);
    smartselection::model::stopChecks();
    loading.join();
    ASSERT_TRUE(pid.has_value());
    EXPECT_TRUE(hasEnded(*pid));
    EXPECT_FALSE(QFile::exists(pidFile + QStringLiteral(".ended")));
    EXPECT_EQ(failure, QStringLiteral("Klipta 正在退出，未检查本地语义模型。"));
    EXPECT_EQ(smartselection::model::knownDamage(model), std::nullopt);
    EXPECT_FALSE(QFile::exists(smartselection::model::checkRecordPath()));
    // A check after the stop does not start a probe at all.
    QFile::remove(pidFile);
    EXPECT_EQ(loadFailure(model), failure);
    EXPECT_FALSE(QFile::exists(pidFile));

    // Allowed again, the model is probed: the stand-in probe's silence
    // marks it damaged, a verdict that is recorded.
    smartselection::model::allowChecks();
    test::writeFile(script, "#!/bin/sh\ncat >/dev/null\n");
    EXPECT_NE(loadFailure(model), failure);
    EXPECT_TRUE(smartselection::model::knownDamage(model).has_value());
}

}  // namespace
}  // namespace klipta
