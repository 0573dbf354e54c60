/*
 * Carries the semantic model from a web address to the models folder and keeps the state that
 * observers see. A download reports to finishDownload, which hands the archive to a worker for
 * unpacking; installationFinished then publishes the result. Work is cancelled in two ways: the
 * generation counter makes late reports stale, and the installation's token keeps a worker from
 * swapping in a model after the cancel. Availability is announced after the model cache has been
 * cleared when files were installed or removed.
 */
#include "smartselection/model/ModelManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include "core/CaptureTypes.h"
#include "core/ErrorText.h"
#include "core/FutureContinuation.h"
#include "platform/Concurrency.h"
#include "smartselection/detection/Modules.h"
#include "smartselection/model/ModelArchive.h"
#include "smartselection/model/ModelChecks.h"
#include "smartselection/model/ModelConfiguration.h"
#include "smartselection/model/ModelLocations.h"
#include "smartselection/model/SemanticModelCache.h"

namespace klipta::smartselection {

namespace {

const QString kDownloadURLVariable = QStringLiteral("KLIPTA_SMART_SELECTION_MODEL_URL");

// An http or https address with a host, else nothing.
QUrl webAddress(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.host().isEmpty() &&
        (scheme == QLatin1String("https") || scheme == QLatin1String("http"))) {
        return url;
    }
    return {};
}

// The cast must match the signature the module really exports, as nothing checks it here. Null
// means that no download can be made.
const DownloadModule* downloadModule(QString* error = nullptr) {
    const auto entry = reinterpret_cast<const DownloadModule* (*)()>(
        detection::moduleEntry(kDownloadModule, kDownloadModuleEntry, error));
    return entry ? entry() : nullptr;
}

}  // namespace

// One running unpack-and-install on a worker.
struct ModelManager::Installation {
    // The generation this work was started under, compared with the manager's when it reports
    // back.
    quint64 generation = 0;
    // Shared with the worker: its mutex orders a cancel against the swap of the model folder.
    model::InstallToken token;
};

ModelManager::ModelManager(QProcessEnvironment environment, BundleInfo bundle, Options options,
                           QObject* parent)
    : ModelManaging(parent),
      environment_(std::move(environment)),
      bundle_(std::move(bundle)),
      options_(std::move(options)) {
    state_ = resolvedState();
}

ModelManager::~ModelManager() {
    stopRunningWork();
}

QUrl ModelManager::downloadURL(const QProcessEnvironment& environment) {
    if (!environment.isEmpty() && environment.contains(kDownloadURLVariable)) {
        // An unusable address in the variable is passed over, and the configured one is tried
        // instead.
        if (const QUrl url = webAddress(environment.value(kDownloadURLVariable)); !url.isEmpty()) {
            return url;
        }
    }
    return webAddress(QStringLiteral(KLIPTA_SMART_SELECTION_MODEL_URL));
}

std::optional<qint64> ModelManager::directorySize(const QString& path) {
    if (!QFileInfo(path).isDir()) {
        return std::nullopt;
    }
    qint64 total = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // Links are left out because size() would count the file they point to, which may lie
        // outside the folder.
        if (info.isFile() && !info.isSymLink()) {
            total += info.size();
        }
    }
    if (total < 1) {
        return std::nullopt;
    }
    return total;
}

bool ModelManager::isAllowedRedirect(const QUrl& target) {
    const DownloadModule* module = downloadModule();
    return module && module->isAllowedRedirect(target);
}

bool ModelManager::hasDownloadAddress() const {
    return !downloadURL(environment_).isEmpty();
}

bool ModelManager::canRemoveDownloadedModel() const {
    return model::isValidModelDirectory(model::downloadedModelDirectory());
}

ModelManager::State ModelManager::resolvedState() const {
    const auto path = model::resolvedModelPath(environment_, bundle_);
    if (!path) {
        return State::notInstalled();
    }
    // A path that resolves to a model already found damaged is shown as a failure, not as ready.
    if (const auto damage = model::knownDamage(*path)) {
        return State::failed(model::damagedText(*damage));
    }
    return State::ready(directorySize(*path));
}

void ModelManager::setState(State state) {
    // Stored before the signal, because observers may read state() or call back into the manager
    // from it. Code that goes on after setState must expect that the state or the running work has
    // changed.
    state_ = std::move(state);
    Q_EMIT stateChanged();
}

void ModelManager::refreshStatus() {
    // While work is running its own reports drive the state, and resolving here would overwrite
    // the progress shown.
    if (state_.isBusy()) {
        return;
    }
    setState(resolvedState());
}

void ModelManager::startDownloadIfNeeded() {
    if (model::resolvedModelPath(environment_, bundle_)) {
        setState(resolvedState());
        return;
    }
    startDownload();
}

void ModelManager::startDownload() {
    if (state_.isBusy()) {
        return;
    }
    const QUrl url = downloadURL(environment_);
    if (url.isEmpty()) {
        // Nowhere to download from: nothing is asked of any server, and the
        // state (no model, or the last failure) stays what it was.
        setState(state_);
        return;
    }
    stopRunningWork();
    // Stopping has already moved the counter once. From 4 it goes to 5 and then to 6, the number
    // the callbacks below capture; a later cancel makes it 7 and their reports no longer match.
    const quint64 generation = ++generation_;
    setState(State::downloading(std::nullopt, 0, std::nullopt));

    QString error;
    const DownloadModule* module = downloadModule(&error);
    if (!module) {
        setState(State::failed(QStringLiteral("模型下载失败：缺少下载模块（%1）。").arg(error)));
        return;
    }
    ArchiveDownload::Request request;
    request.url = url;
    // A fresh name for each download keeps a new one from writing to an archive that an older,
    // cancelled installation may still be reading.
    request.filePath = QDir::tempPath() + QStringLiteral("/klipta-model-") +
                       QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".zip");
    request.requestTimeout = options_.requestTimeout;
    request.resourceTimeout = options_.resourceTimeout;
    request.maxBytes = options_.maxArchiveBytes;
    archivePath_ = request.filePath;
    // Every event checks that its download is still the current one.
    ArchiveDownload::Events events;
    events.progress = [this, generation](qint64 received, std::optional<qint64> total) {
        // The generation stays the same during unpacking, so the state is tested too: late
        // progress must not turn extracting back into downloading.
        if (generation != generation_ || state_.kind != State::Kind::downloading) {
            return;
        }
        // Only a size the server announced counts.
        if (total && *total > 0) {
            // 50 of 200 bytes gives 0.25. Clamping holds the fraction at 1.0 when more arrives
            // than was announced.
            const double fraction = std::clamp(double(received) / double(*total), 0.0, 1.0);
            setState(State::downloading(fraction, received, *total));
        } else {
            setState(State::downloading(std::nullopt, received, std::nullopt));
        }
    };
    events.finished = [this, generation](std::optional<QString> failure) {
        finishDownload(generation, std::move(failure));
    };
    download_ = module->start(request, std::move(events));
}

void ModelManager::finishDownload(quint64 generation, std::optional<QString> failure) {
    if (generation != generation_) {
        return;
    }
    // Let go of the finished download; it goes on the next turn of the loop.
    download_.reset();
    if (failure) {
        setState(State::failed(*failure));
        return;
    }
    // The generation still matches, so archivePath_ is the file of this very download and not of a
    // newer one.
    startInstallation(generation, archivePath_);
}

void ModelManager::startInstallation(quint64 generation, QString archivePath) {
    auto installation = std::make_shared<Installation>();
    installation->generation = generation;
    // Must be set before the state changes, so that an observer cancelling from the signal reaches
    // this token through stopRunningWork.
    installation_ = installation;
    setState(State::extracting());
    // An observer of the new state may have cancelled already.
    if (installation->token.cancelled) {
        QFile::remove(archivePath);
        return;
    }

    const QString modelsRoot = model::modelsRootDirectory();
    struct Outcome {
        std::optional<QString> installed;
        QString failure;
    };
    // The worker gets copies and a share of the installation, never the manager itself, so its
    // work does not depend on the manager staying alive.
    QFuture<Outcome> future = pools::io().run([installation, archivePath, modelsRoot] {
        Outcome outcome;
        try {
            // Exceptions are turned into text on the worker, so the outcome carries either an
            // installed path or a failure to show.
            outcome.installed =
                model::extractAndInstall(archivePath, modelsRoot, installation->token);
        } catch (...) {
            outcome.failure =
                errortext::forUser(std::current_exception(), QStringLiteral("解压语义模型失败。"));
        }
        // Runs after success and failure alike, so the archive does not outlive the attempt.
        QFile::remove(archivePath);
        return outcome;
    });
    futures::onFinished(this, future, [this, installation](const Outcome& outcome) {
        installationFinished(installation->generation, installation, outcome.installed,
                             outcome.failure);
    });
}

void ModelManager::installationFinished(quint64 generation,
                                        const std::shared_ptr<Installation>& installation,
                                        std::optional<QString> installed, QString failure) {
    // A newer installation may hold this place by now; clearing it blindly would leave that one
    // beyond the reach of a cancel.
    if (installation_ == installation) {
        installation_.reset();
    }
    if (generation != generation_) {
        // Cancelled after the swap had already happened: the model is in
        // place, so the availability changed after all.
        if (installed) {
            modelFilesChanged();
            // Has no effect while a newer download is busy, whose state must stay visible.
            refreshStatus();
        }
        return;
    }
    if (!installed) {
        setState(State::failed(failure.isEmpty() ? QStringLiteral("解压语义模型失败。") : failure));
        return;
    }
    // Cleared before the signals, so that an observer asking for the model at once is not served
    // one cached from the former files.
    model::clearModelCache();
    setState(State::ready(directorySize(*installed)));
    Q_EMIT modelAvailabilityChanged();
    if (options_.prewarm) {
        (void)pools::io().run(options_.prewarm);
    }
}

void ModelManager::modelFilesChanged() {
    model::clearModelCache();
    Q_EMIT modelAvailabilityChanged();
}

void ModelManager::stopRunningWork() {
    // Moved on first, so that a report made while the download is being destroyed already counts
    // as stale.
    ++generation_;
    // A running download stops and removes its partial file.
    download_.reset();
    if (installation_) {
        // Waits for a swap in progress; afterwards none can start.
        std::lock_guard lock(installation_->token.mutex);
        installation_->token.cancelled = true;
    }
    // The cancelled installation still reports, to say whether it had
    // already swapped; keep nothing else of it.
}

void ModelManager::cancelDownload() {
    stopRunningWork();
    // Looks at the disk again, since a model from before the cancelled download may still be
    // usable.
    setState(resolvedState());
}

void ModelManager::modelFoundDamaged() {
    refreshStatus();
    Q_EMIT modelAvailabilityChanged();
}

void ModelManager::removeInstalledModel() {
    // Comes first, so that no running installation can put a model folder back while this one is
    // being deleted.
    cancelDownload();
    const QString path = model::downloadedModelDirectory();
    const QFileInfo info(path);
    // Tested before isDir(), which follows links: for a link to a folder just the link goes, and
    // the folder it points to keeps its contents.
    if (info.isSymLink()) {
        QFile::remove(path);
    } else if (info.isDir()) {
        QDir(path).removeRecursively();
    }
    model::clearModelCache();
    // The result need not be "not installed": a path from the environment or the bundled copy may
    // still resolve.
    refreshStatus();
    Q_EMIT modelAvailabilityChanged();
}

}  // namespace klipta::smartselection
