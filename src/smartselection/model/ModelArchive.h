#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include <QString>

#include "smartselection/model/ModelArchiveReader.h"

// Installing a downloaded model archive (a zip file holding a folder
// "ui-groups-detection.mlmodelc"): unpacked with every check of
// ModelArchiveReader.h into a staging folder inside the models
// folder, which is removed again whatever happens, then swapped into place.
namespace klipta::smartselection::model {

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
                                         InstallToken& token, const ArchiveLimits& limits = {});

// The model folder inside an unpacked folder: `root`/ui-groups-detection.mlmodelc
// when valid, else the first valid one found deeper, never inside a hidden
// folder.
std::optional<QString> locateModelDirectory(const QString& root);

}  // namespace klipta::smartselection::model
