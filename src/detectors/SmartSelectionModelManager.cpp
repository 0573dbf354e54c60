/*
 * Downloads the semantic model archive, has a worker unpack and install it, and publishes each
 * step as a state. A download streams into a temporary file, finishDownload() checks the result
 * and passes the file to startInstallation(), and installationFinished() publishes the outcome on
 * the manager's side. A generation number ties every asynchronous report to the work that caused
 * it: stopping work raises the number, so late reports are recognised as stale. Only the install
 * token is locked, because it is the one piece of state that the worker and the manager both use
 * while an installation runs.
 */
#include "detectors/SmartSelectionModelManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include "core/CaptureTypes.h"
#include "core/FutureContinuation.h"
#include "detectors/SmartSelectionModelArchive.h"
#include "detectors/SmartSelectionModelConfiguration.h"
#include "detectors/SmartSelectionModelLocations.h"
#include "detectors/SmartSelectionSemanticModelCache.h"

namespace klipta {

namespace {

const QString kDownloadURLVariable = QStringLiteral("KLIPTA_SMART_SELECTION_MODEL_URL");
// No model server is published for this project: the path is fixed, the host
// is ours.
constexpr char kBuiltInDownloadURL[] =
    "https://downloads.klipta.app/apps/klipta/models/ui-groups-detection.mlmodelc.zip";
// What the system says when a request runs out of time.
const QString kTimedOutText = QStringLiteral("请求超时。");
const QString kRefusedRedirectText = QStringLiteral("模型下载被重定向到不安全的地址，已停止下载。");

// Accepts "localhost" in any case or a literal loopback address. Any other name fails to parse as
// an address and gives a null QHostAddress; no name lookup takes place.
bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

}  // namespace

// One running download: its reply, the file it streams into and its timers.
// Destroying it aborts the reply and deletes the partial file.
struct SmartSelectionModelManager::Download {
    quint64 generation = 0;
    QPointer<QNetworkReply> reply;
    QFile file;
    QTimer idleTimer;
    QTimer totalTimer;
    bool timedOut = false;
    // Set when the download was stopped for a reason of our own.
    QString failure;
    // Set once the archive passes to the installation, which then has to delete it. Until then the
    // destructor removes the file on every early return.
    bool keepFile = false;
    qint64 received = 0;

    ~Download() {
        idleTimer.stop();
        totalTimer.stop();
        if (reply) {
            // Its reports arrive for a generation that is no longer current
            // and are dropped.
            reply->abort();
            reply->deleteLater();
        }
        file.close();
        if (!keepFile && !file.fileName().isEmpty()) {
            QFile::remove(file.fileName());
        }
    }
};

// One running unpack-and-install on a worker.
struct SmartSelectionModelManager::Installation {
    quint64 generation = 0;
    SmartSelectionModelArchive::InstallToken token;
};

SmartSelectionModelManager::SmartSelectionModelManager(QProcessEnvironment environment,
                                                       BundleInfo bundle, Options options,
                                                       QObject* parent)
    : SmartSelectionModelManaging(parent),
      environment_(std::move(environment)),
      bundle_(std::move(bundle)),
      options_(std::move(options)) {
    // Assigned directly instead of through setState(), as nobody can be connected to the signal
    // during construction.
    state_ = resolvedState();
}

SmartSelectionModelManager::~SmartSelectionModelManager() {
    stopRunningWork();
}

// The environment variable wins only if it holds a strictly valid http or https URL with a host.
// Blank text, another scheme or a missing host falls back to the built-in address without an
// error.
QUrl SmartSelectionModelManager::downloadURL(const QProcessEnvironment& environment) {
    if (!environment.isEmpty() && environment.contains(kDownloadURLVariable)) {
        const QString text = environment.value(kDownloadURLVariable).trimmed();
        if (!text.isEmpty()) {
            const QUrl url(text, QUrl::StrictMode);
            const QString scheme = url.scheme().toLower();
            if (url.isValid() && !url.host().isEmpty() &&
                (scheme == QLatin1String("https") || scheme == QLatin1String("http"))) {
                return url;
            }
        }
    }
    return QUrl(QLatin1String(kBuiltInDownloadURL));
}

// Adds up the sizes of regular files, hidden ones included. Symbolic links are neither counted nor
// followed, so files outside the folder don't add to the total. A missing folder and a total of
// zero both give no value, which callers show as an unknown size.
std::optional<qint64> SmartSelectionModelManager::directorySize(const QString& path) {
    if (!QFileInfo(path).isDir()) {
        return std::nullopt;
    }
    qint64 total = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isFile() && !info.isSymLink()) {
            total += info.size();
        }
    }
    if (total < 1) {
        return std::nullopt;
    }
    return total;
}

// Stricter than downloadURL(): a redirect may lead to https on any host, but to plain http only on
// this machine. A server therefore can't move the transfer to an unencrypted remote connection.
bool SmartSelectionModelManager::isAllowedRedirect(const QUrl& target) {
    const QString scheme = target.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return !target.host().isEmpty();
    }
    return scheme == QLatin1String("http") && isLoopbackHost(target.host());
}

// Looks only at the download folder, whereas resolvedState() asks the configuration. A model can
// thus be ready without being removable here, if the configuration resolves it from another place.
bool SmartSelectionModelManager::canRemoveDownloadedModel() const {
    return SmartSelectionModelLocations::isValidModelDirectory(
        SmartSelectionModelLocations::downloadedModelDirectory());
}

SmartSelectionModelManager::State SmartSelectionModelManager::resolvedState() const {
    const auto path = SmartSelectionModelConfiguration::resolvedModelPath(environment_, bundle_);
    if (!path) {
        return State::notInstalled();
    }
    return State::ready(directorySize(*path));
}

void SmartSelectionModelManager::setState(State state) {
    state_ = std::move(state);
    Q_EMIT stateChanged();
}

void SmartSelectionModelManager::refreshStatus() {
    // While work is running, the state belongs to that work; resolving it from disk now would
    // overwrite the progress display.
    if (state_.isBusy()) {
        return;
    }
    setState(resolvedState());
}

void SmartSelectionModelManager::startDownloadIfNeeded() {
    if (SmartSelectionModelConfiguration::resolvedModelPath(environment_, bundle_)) {
        setState(resolvedState());
        return;
    }
    startDownload();
}

void SmartSelectionModelManager::startDownload() {
    if (state_.isBusy()) {
        return;
    }
    stopRunningWork();
    // stopRunningWork() has already raised the counter, and this raises it again: from 4 it goes
    // to 5, and the new download gets 6. No earlier work can carry that number.
    const quint64 generation = ++generation_;
    setState(State::downloading(std::nullopt, 0, std::nullopt));

    auto download = std::make_unique<Download>();
    download->generation = generation;
    download->file.setFileName(QDir::tempPath() + QStringLiteral("/klipta-model-") +
                               QUuid::createUuid().toString(QUuid::WithoutBraces) +
                               QStringLiteral(".zip"));
    // NewOnly makes opening fail if the path already exists, so an existing file is never
    // overwritten.
    if (!download->file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        const QString error = download->file.errorString();
        // Clearing the name keeps the destructor from deleting a file that this download did not
        // create, for instance one that made NewOnly fail.
        download->file.setFileName(QString());
        download_.reset();
        setState(State::failed(error));
        return;
    }

    QNetworkRequest request(downloadURL(environment_));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // With this policy the reply waits at each redirect until redirectAllowed() is emitted, which
    // gives the handler below the chance to refuse the target.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    QNetworkReply* reply = network_.get(request);
    download->reply = reply;
    // The raw pointer stays usable after ownership moves to download_. The move comes before the
    // handlers are connected because each of them finds its download through that member.
    Download* d = download.get();
    download_ = std::move(download);

    // Every report checks that its download is still the current one.
    const auto current = [this, generation] {
        return download_ && download_->generation == generation ? download_.get() : nullptr;
    };
    // Records the reason before aborting, since abort() makes the reply emit finished() and
    // finishDownload() reads these fields. The download may be gone once abort() returns, so
    // nothing may touch it afterwards.
    const auto stop = [current](const QString& failure, bool timedOut) {
        if (Download* running = current()) {
            running->failure = failure;
            running->timedOut = timedOut;
            if (running->reply) {
                running->reply->abort();
            }
        }
    };

    // The idle timer restarts whenever data arrives, while the total timer runs through once. A
    // slow but steady transfer is therefore ended only by resourceTimeout, and a stalled one by
    // requestTimeout.
    d->idleTimer.setSingleShot(true);
    d->idleTimer.setInterval(options_.requestTimeout);
    connect(&d->idleTimer, &QTimer::timeout, this, [stop] { stop(QString(), true); });
    d->totalTimer.setSingleShot(true);
    d->totalTimer.setInterval(options_.resourceTimeout);
    connect(&d->totalTimer, &QTimer::timeout, this, [stop] { stop(QString(), true); });
    d->idleTimer.start();
    d->totalTimer.start();

    connect(reply, &QNetworkReply::redirected, this, [current, stop](const QUrl& target) {
        Download* running = current();
        if (!running || !running->reply) {
            return;
        }
        if (isAllowedRedirect(target)) {
            Q_EMIT running->reply->redirectAllowed();
        } else {
            stop(kRefusedRedirectText, false);
        }
    });
    // Progress follows the bytes written rather than the reply's progress
    // signal, which the network layer thins out and may hold back.
    connect(reply, &QNetworkReply::readyRead, this, [this, current, stop] {
        Download* running = current();
        if (!running || !running->reply) {
            return;
        }
        running->idleTimer.start();
        const QByteArray bytes = running->reply->readAll();
        // A short write, such as on a full disk, stops the download with the file's error text;
        // continuing would leave a gap in the archive.
        if (running->file.write(bytes) != bytes.size()) {
            stop(running->file.errorString(), false);
            return;
        }
        running->received += bytes.size();
        // Must stay the last step: an observer of the state may cancel, which destroys the
        // download that `running` points to.
        reportProgress(*running);
    });
    connect(reply, &QNetworkReply::finished, this,
            [this, generation] { finishDownload(generation); });
}

void SmartSelectionModelManager::reportProgress(const Download& download) {
    if (state_.kind != State::Kind::downloading || !download.reply) {
        return;
    }
    // Only a size the server announced counts.
    bool known = false;
    const qint64 expected =
        download.reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && expected > 0) {
        // With 30 of 120 bytes received the fraction is 0.25. The clamp holds it at 1.0 if more
        // bytes arrive than the header announced.
        const double fraction = std::clamp(double(download.received) / double(expected), 0.0, 1.0);
        setState(State::downloading(fraction, download.received, expected));
    } else {
        setState(State::downloading(std::nullopt, download.received, std::nullopt));
    }
}

void SmartSelectionModelManager::finishDownload(quint64 generation) {
    if (!download_ || download_->generation != generation) {
        return;
    }
    // Taking ownership empties download_, so reports still to come find no current download. The
    // partial file is deleted when this local goes out of scope, unless keepFile is set.
    std::unique_ptr<Download> download = std::move(download_);
    download->idleTimer.stop();
    download->totalTimer.stop();
    QNetworkReply* reply = download->reply;
    // Detached so that the destructor doesn't abort a finished reply. deleteLater() leaves the
    // object usable for the rest of this function.
    download->reply = nullptr;
    if (reply) {
        reply->deleteLater();
    }

    // Our own reasons are checked first, because an aborted reply also carries a general
    // "cancelled" error that would hide them.
    if (download->timedOut) {
        setState(State::failed(kTimedOutText));
        return;
    }
    if (!download->failure.isEmpty()) {
        setState(State::failed(download->failure));
        return;
    }
    if (!reply) {
        setState(State::failed(QStringLiteral("模型下载失败。")));
        return;
    }
    // The HTTP status comes before reply->error(), since Qt also reports codes such as 404 as
    // errors and the specific text would be lost. Replies without an HTTP status go straight to
    // the error check.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        const int code = status.toInt();
        if (code == 404) {
            setState(State::failed(QStringLiteral("模型文件尚未上传到服务器（HTTP 404）。")));
            return;
        }
        if (code < 200 || code > 299) {
            setState(State::failed(QStringLiteral("模型下载失败（HTTP %1）。").arg(code)));
            return;
        }
    }
    if (reply->error() != QNetworkReply::NoError) {
        setState(State::failed(reply->errorString()));
        return;
    }
    // What is still buffered after the last readyRead.
    const QByteArray rest = reply->readAll();
    // flush() belongs to the check: QFile buffers writes, so a full disk may show up only here.
    if (download->file.write(rest) != rest.size() || !download->file.flush()) {
        setState(State::failed(download->file.errorString()));
        return;
    }
    if (!rest.isEmpty()) {
        download->received += rest.size();
        // The reply is put back for a moment because reportProgress() reads the announced size
        // from it, then removed again for the destructor's sake.
        download->reply = reply;
        reportProgress(*download);
        download->reply = nullptr;
    }
    download->file.close();
    download->keepFile = true;
    startInstallation(generation, download->file.fileName());
}

void SmartSelectionModelManager::startInstallation(quint64 generation, QString archivePath) {
    // Shared by the manager, the worker and the completion handler, so the token and its mutex
    // outlive the manager if it is destroyed while the worker still runs.
    auto installation = std::make_shared<Installation>();
    installation->generation = generation;
    installation_ = installation;
    setState(State::extracting());
    // An observer of the new state may have cancelled already.
    if (installation->token.cancelled) {
        QFile::remove(archivePath);
        return;
    }

    const QString modelsRoot = SmartSelectionModelLocations::modelsRootDirectory();
    struct Outcome {
        std::optional<QString> installed;
        QString failure;
    };
    QFuture<Outcome> future = QtConcurrent::run([installation, archivePath, modelsRoot] {
        Outcome outcome;
        // Exceptions become text on the worker, so the completion handler receives an ordinary
        // Outcome. A cancelled installation yields neither a path nor a failure text.
        try {
            outcome.installed = SmartSelectionModelArchive::extractAndInstall(
                archivePath, modelsRoot, installation->token);
        } catch (const CaptureError& error) {
            outcome.failure = error.message();
        } catch (const std::exception& error) {
            outcome.failure = QString::fromUtf8(error.what());
        }
        // The worker owns the archive by now and deletes it after success, failure and
        // cancellation alike.
        QFile::remove(archivePath);
        return outcome;
    });
    futures::onFinished(this, future, [this, installation](const Outcome& outcome) {
        installationFinished(installation->generation, installation, outcome.installed,
                             outcome.failure);
    });
}

void SmartSelectionModelManager::installationFinished(
    quint64 generation, const std::shared_ptr<Installation>& installation,
    std::optional<QString> installed, QString failure) {
    // A newer installation may have taken the member over since; only the entry that belongs to
    // this report is cleared.
    if (installation_ == installation) {
        installation_.reset();
    }
    if (generation != generation_) {
        // Cancelled after the swap had already happened: the model is in
        // place, so the availability changed after all.
        if (installed) {
            modelFilesChanged();
            // Does nothing if a newer download is already busy, so its progress stays visible
            // while the availability signal still goes out.
            refreshStatus();
        }
        return;
    }
    if (!installed) {
        setState(State::failed(failure.isEmpty() ? QStringLiteral("解压语义模型失败。") : failure));
        return;
    }
    // The cache is cleared before anyone is told, so that a listener loading the model at once
    // doesn't get the previous copy from it.
    SmartSelectionSemanticModelCache::clear();
    setState(State::ready(directorySize(*installed)));
    Q_EMIT modelAvailabilityChanged();
    if (options_.prewarm) {
        (void)QtConcurrent::run(options_.prewarm);
    }
}

void SmartSelectionModelManager::modelFilesChanged() {
    SmartSelectionSemanticModelCache::clear();
    Q_EMIT modelAvailabilityChanged();
}

// Invalidates the generation first, then aborts the download and cancels the installation. If the
// worker holds the mutex for its swap, the caller blocks here until that is done. installation_
// stays set until the worker reports or a new installation replaces it.
void SmartSelectionModelManager::stopRunningWork() {
    ++generation_;
    download_.reset();
    if (installation_) {
        // Waits for a swap in progress; afterwards none can start.
        std::lock_guard lock(installation_->token.mutex);
        installation_->token.cancelled = true;
    }
    // The cancelled installation still reports, to say whether it had
    // already swapped; keep nothing else of it.
}

void SmartSelectionModelManager::cancelDownload() {
    stopRunningWork();
    setState(resolvedState());
}

void SmartSelectionModelManager::removeInstalledModel() {
    // Cancelling comes first; otherwise an installation in progress could put a model back right
    // after the removal.
    cancelDownload();
    const QString path = SmartSelectionModelLocations::downloadedModelDirectory();
    const QFileInfo info(path);
    // For a link only the link itself is deleted, never the folder it points to. The link test has
    // to come first because isDir() follows links.
    if (info.isSymLink()) {
        QFile::remove(path);
    } else if (info.isDir()) {
        QDir(path).removeRecursively();
    }
    SmartSelectionSemanticModelCache::clear();
    // Resolves the state anew instead of assuming that nothing is installed, as the configuration
    // may still find a model elsewhere.
    refreshStatus();
    Q_EMIT modelAvailabilityChanged();
}

}  // namespace klipta
