#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include <QString>

// Unpacking and installing a downloaded model archive (a zip file holding a
// folder "ui-groups-detection.mlmodelc"). The archive comes from the network,
// so every entry is checked before anything is written: only plain files and
// folders with relative, clean names; sizes, entry count and compression
// ratio capped; files created new without following links; everything
// written below a staging folder inside the models folder, which is removed
// again whatever happens.
namespace klipta::SmartSelectionModelArchive {

struct Limits {
    std::int64_t maxEntries = 4096;
    std::int64_t maxTotalBytes = std::int64_t(512) << 20;
    // Uncompressed size / compressed size of one entry, and of the whole.
    std::int64_t maxCompressionRatio = 200;
};

// Shared between the installing worker and the main thread. The worker swaps
// the model in while holding `mutex` and only when `cancelled` is false; the
// main thread sets `cancelled` under the same mutex. After that, either the
// swap has happened completely or it never will.
struct InstallToken {
    std::mutex mutex;
    bool cancelled = false;
};

// Unpacks `archivePath` into a staging folder inside `modelsRoot` (created
// when missing), finds the model folder (at the top or deeper, never inside
// a hidden folder) and moves it to modelsRoot/ui-groups-detection.mlmodelc.
// An older copy there is renamed aside first and deleted only after the new
// copy is in place; when the move fails it is moved back. Returns the
// installed path, or nothing when `token` was cancelled before the swap.
// Throws CaptureError with the text to show.
std::optional<QString> extractAndInstall(const QString& archivePath, const QString& modelsRoot,
                                         InstallToken& token, const Limits& limits = {});

// Unpacks `archivePath` into the existing, empty folder `destination` with
// the checks above. Throws CaptureError.
void extract(const QString& archivePath, const QString& destination, const Limits& limits = {});

// The model folder inside an unpacked folder: `root`/ui-groups-detection.mlmodelc
// when valid, else the first valid one found deeper, never inside a hidden
// folder.
std::optional<QString> locateModelDirectory(const QString& root);

}  // namespace klipta::SmartSelectionModelArchive
