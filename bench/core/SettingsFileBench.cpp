// The settings file at its worst: a start that reads a settings file of many
// small arrays, and the time a change holds the GUI thread. Each benchmark
// also reports the process's peak resident size so far (`peak_rss_mb`): run
// one benchmark per process (bench/core/settings-file.sh does) to read it as
// that case's own.

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "core/JsonSettingsFile.h"

namespace {

// Valid settings text of about `bytes` bytes: the known keys, then many
// small arrays, as a damaged or foreign file might hold.
QByteArray settingsText(qint64 bytes) {
    QByteArray text = R"({"app.theme": "dark", "capture.padding": 64.0, )";
    for (int i = 0; text.size() < bytes; ++i) {
        text += "\"k" + QByteArray::number(i) + "\": [1, 2, 3, 4], ";
    }
    text += "\"end\": 0}\n";
    return text;
}

QString writeSettings(const QTemporaryDir& dir, qint64 bytes) {
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(settingsText(bytes));
    return path;
}

void reportPeak(benchmark::State& state) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
}

// The start: the store reads the file. A file over the limit is kept aside
// unread; each iteration puts it back.
void BM_StartWithSettingsFile(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = writeSettings(dir, state.range(0) * 1024);
    const QByteArray text = settingsText(state.range(0) * 1024);
    for (auto _ : state) {
        state.PauseTiming();
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files)) {
            QFile::remove(dir.filePath(name));
        }
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(text);
        file.close();
        state.ResumeTiming();
        klipta::JsonSettingsFile store(path);
        benchmark::DoNotOptimize(store.contains(QStringLiteral("app.theme")));
    }
    reportPeak(state);
}
BENCHMARK(BM_StartWithSettingsFile)
    ->Arg(4)
    ->Arg(1000)
    ->Arg(31 * 1024)
    ->Unit(benchmark::kMillisecond);

// One change, as a slider sends them: the time the GUI thread is held. The
// writes themselves follow on the store's writer thread.
void BM_ChangeOnTheGuiThread(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = writeSettings(dir, state.range(0) * 1024);
    klipta::JsonSettingsFile store(path);
    double padding = 0;
    for (auto _ : state) {
        store.setValue(QStringLiteral("capture.padding"), padding);
        padding += 0.5;
        QCoreApplication::processEvents();
    }
    reportPeak(state);
}
BENCHMARK(BM_ChangeOnTheGuiThread)->Arg(4)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
