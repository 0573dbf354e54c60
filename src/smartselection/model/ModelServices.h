#pragma once

// What the application coordinator and the settings ask of the smart-selection
// detectors: the default pipeline, its configuration, the model pre-warm and
// the manager of the downloadable semantic model.

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QProcessEnvironment>
#include <QString>

#include "core/BundleInfo.h"

namespace klipta::smartselection {

// Built and read by smart selection only; the coordinator hands them on.
class Pipeline;
struct Configuration;

// Where the downloadable semantic model stands. Only the fields of the
// current kind carry meaning; the others keep their defaults.
struct ModelState {
    enum class Kind { downloading, ready, failed, notInstalled, extracting };

    Kind kind = Kind::notInstalled;
    // downloading: fraction 0…1, absent while the server gave no size.
    std::optional<double> progress;
    // downloading: bytes received so far.
    qint64 receivedBytes = 0;
    // downloading: the announced size, absent while unknown.
    std::optional<qint64> totalBytes;
    // ready: the model folder's size, absent when unknown or 0.
    std::optional<qint64> sizeBytes;
    // failed: the text to show.
    QString message;

    static ModelState notInstalled() { return {}; }
    static ModelState downloading(std::optional<double> progress, qint64 receivedBytes,
                                  std::optional<qint64> totalBytes) {
        ModelState state;
        state.kind = Kind::downloading;
        state.progress = progress;
        state.receivedBytes = receivedBytes;
        state.totalBytes = totalBytes;
        return state;
    }
    static ModelState extracting() {
        ModelState state;
        state.kind = Kind::extracting;
        return state;
    }
    static ModelState ready(std::optional<qint64> sizeBytes) {
        ModelState state;
        state.kind = Kind::ready;
        state.sizeBytes = sizeBytes;
        return state;
    }
    static ModelState failed(QString message) {
        ModelState state;
        state.kind = Kind::failed;
        state.message = std::move(message);
        return state;
    }

    // A download or an installation is running.
    bool isBusy() const { return kind == Kind::downloading || kind == Kind::extracting; }

    friend bool operator==(const ModelState&, const ModelState&) = default;
};

// The manager of the downloadable semantic model, as the settings see it.
// Lives on the main thread; every operation returns at once and the work it
// starts reports back through stateChanged() on the main thread.
class ModelManaging : public QObject {
    Q_OBJECT

public:
    using State = ModelState;

    using QObject::QObject;

    virtual State state() const = 0;
    // True when the copy in the application's own models folder is a valid
    // model (a model named by the environment or shipped with the
    // application cannot be removed).
    virtual bool canRemoveDownloadedModel() const = 0;
    // False when no address to download the model from is configured: then
    // nothing is ever downloaded and the Labs page says why.
    virtual bool hasDownloadAddress() const { return true; }

    // Re-reads whether a model resolves; nothing while busy.
    virtual void refreshStatus() = 0;
    // Downloads and installs the model archive; nothing while busy or without
    // a download address.
    virtual void startDownload() = 0;
    // Reports a model that already resolves as ready; downloads otherwise.
    virtual void startDownloadIfNeeded() = 0;
    // Stops a running download or installation and re-reads the state.
    virtual void cancelDownload() = 0;
    // Cancels, deletes the downloaded copy and announces the change.
    virtual void removeInstalledModel() = 0;

Q_SIGNALS:
    // After every assignment of the state.
    void stateChanged();
    // After a model was installed or removed.
    void modelAvailabilityChanged();
};

class ModelServices {
public:
    virtual ~ModelServices() = default;

    virtual std::shared_ptr<Pipeline> makeDefaultPipeline(const QProcessEnvironment& environment,
                                                          const BundleInfo& bundle) = 0;
    virtual std::shared_ptr<const Configuration> currentConfiguration(
        const QProcessEnvironment& environment, const BundleInfo& bundle) = 0;
    // Loads the semantic model into the process caches when one resolves.
    // Called off the main thread.
    virtual void prewarmIfAvailable(const QProcessEnvironment& environment,
                                    const BundleInfo& bundle) = 0;
    // The one model manager of the process; lives as long as the services.
    // Its modelAvailabilityChanged() tells of a model installed or removed.
    virtual ModelManaging& modelManager() = 0;
};

}  // namespace klipta::smartselection
