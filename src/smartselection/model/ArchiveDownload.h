#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QUrl>

namespace klipta::smartselection {

// One download of the model archive into a file. The network stack it runs
// on (QtNetwork with its TLS, proxy and Kerberos libraries) lives in a module
// of its own that the application loads when the first download starts; the
// model manager sees only this interface. Main thread only.
//
// Destroying a download stops it: the connection is closed, the file
// removed, and no event follows.
class ArchiveDownload {
public:
    struct Request {
        QUrl url;
        // Created new (never replacing anything) and filled; removed again
        // unless the download succeeds.
        QString filePath;
        // No data for this long ends the download.
        std::chrono::milliseconds requestTimeout{60'000};
        // The whole download may last this long.
        std::chrono::milliseconds resourceTimeout{600'000};
        // A body larger than this is not taken, whether the server announced
        // its length or not.
        qint64 maxBytes = qint64(512) << 20;
    };

    struct Events {
        // Bytes written so far, and the size the server announced (absent
        // when it announced none).
        std::function<void(qint64 received, std::optional<qint64> total)> progress;
        // Once, at the end: nothing when the whole body is in the file, else
        // the text to show (in Chinese, the system's detail after it).
        std::function<void(std::optional<QString> failure)> finished;
    };

    virtual ~ArchiveDownload() = default;
};

// What the download module offers.
struct DownloadModule {
    // Starts a download; its events arrive on the main thread.
    std::unique_ptr<ArchiveDownload> (*start)(const ArchiveDownload::Request& request,
                                              ArchiveDownload::Events events);
    // Where a download may be sent on to: https anywhere, http only to this
    // machine.
    bool (*isAllowedRedirect)(const QUrl& target);
};

inline constexpr char kDownloadModule[] = "libklipta-model-download.so";
inline constexpr char kDownloadModuleEntry[] = "klipta_model_download";

}  // namespace klipta::smartselection

extern "C" const klipta::smartselection::DownloadModule* klipta_model_download();
