// The entry point of the archive module (libklipta-model-archive.so).

#include <exception>

#include "smartselection/model/ModelArchiveReader.h"

namespace klipta::smartselection::model {
namespace {

bool extractFile(const std::string& archivePath, const std::string& destination,
                 const ArchiveLimits& limits, std::string& error) {
    try {
        extractArchiveFile(archivePath, destination, limits);
        return true;
    } catch (const ArchiveError& refused) {
        // In the user's words.
        error = refused.what();
    } catch (...) {
        // Anything else (std::bad_alloc) describes itself in the library's
        // words: the caller says only that unpacking failed.
        error.clear();
    }
    return false;
}

const ModelArchiveModule kModule{&extractFile};

}  // namespace
}  // namespace klipta::smartselection::model

extern "C" __attribute__((visibility("default")))
const klipta::smartselection::model::ModelArchiveModule*
klipta_model_archive() {
    return &klipta::smartselection::model::kModule;
}
