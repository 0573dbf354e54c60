#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QProcessEnvironment>
#include <QUrl>

#include "core/BundleInfo.h"
#include "smartselection/model/ArchiveDownload.h"
#include "smartselection/model/ModelServices.h"

namespace klipta::smartselection {

// The application's one manager of the downloadable semantic model: whether
// a model resolves and how large it is, the download of the model archive,
// its unpacking and installation into the models folder, removal of the
// installed copy, and the announcement of every change in availability.
//
// Main thread only. Every download gets a generation; cancelling, removing or
// starting anew moves the generation on, and any report of an older download
// or installation is dropped, so a stale result never touches a newer one.
class ModelManager final : public ModelManaging {
    Q_OBJECT

public:
    struct Options {
        // No data for this long ends the download.
        std::chrono::milliseconds requestTimeout{60'000};
        // The whole download may last this long.
        std::chrono::milliseconds resourceTimeout{600'000};
        // A larger archive is not taken: the download stops at this size
        // even when the server announces no length.
        qint64 maxArchiveBytes = qint64(512) << 20;
        // Run on a worker after a model was installed: loads it ahead of use.
        std::function<void()> prewarm;
    };

    ModelManager(QProcessEnvironment environment, BundleInfo bundle, Options options,
                 QObject* parent = nullptr);
    ~ModelManager() override;

    State state() const override { return state_; }
    bool canRemoveDownloadedModel() const override;
    bool hasDownloadAddress() const override;
    void refreshStatus() override;
    void startDownload() override;
    void startDownloadIfNeeded() override;
    void cancelDownload() override;
    void removeInstalledModel() override;
    // Replaces what runs on a worker after a model was installed.
    void setPrewarm(std::function<void()> prewarm) { options_.prewarm = std::move(prewarm); }
    // A load of the model found it damaged: re-reads the state (which then
    // says so) and announces that the model is no longer available.
    void modelFoundDamaged();

    // KLIPTA_SMART_SELECTION_MODEL_URL (trimmed) when it parses as an http or
    // https address, else the address the build was configured with (the
    // KLIPTA_SMART_SELECTION_MODEL_URL option of CMake). Empty when neither
    // names one: this project publishes no model server of its own.
    static QUrl downloadURL(const QProcessEnvironment& environment);
    // The total size of the regular files below `path`; absent when nothing
    // can be listed or the total is 0.
    static std::optional<qint64> directorySize(const QString& path);
    // Where a download may be sent on to: https anywhere, http only to this
    // machine (false when the download module is missing).
    static bool isAllowedRedirect(const QUrl& target);

private:
    struct Installation;

    void setState(State state);
    State resolvedState() const;
    void finishDownload(quint64 generation, std::optional<QString> failure);
    void startInstallation(quint64 generation, QString archivePath);
    void installationFinished(quint64 generation, const std::shared_ptr<Installation>& installation,
                              std::optional<QString> installed, QString failure);
    void modelFilesChanged();
    void stopRunningWork();

    QProcessEnvironment environment_;
    BundleInfo bundle_;
    Options options_;
    State state_;
    quint64 generation_ = 0;
    std::unique_ptr<ArchiveDownload> download_;
    QString archivePath_;
    std::shared_ptr<Installation> installation_;
};

}  // namespace klipta::smartselection
