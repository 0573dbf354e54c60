// The entry point of the archive module (libklipta-model-archive.so).

#include <exception>

#include "model/ModelArchiveReader.h"

namespace klipta::model {
namespace {

bool extractFile(const std::string& archivePath, const std::string& destination,
                 const ArchiveLimits& limits, std::string& error) {
    try {
        extractArchiveFile(archivePath, destination, limits);
        return true;
    } catch (const std::exception& refused) {
        // ArchiveError in the user's words; anything else (std::bad_alloc)
        // in the library's.
        error = refused.what();
    }
    return false;
}

const ModelArchiveModule kModule{&extractFile};

}  // namespace
}  // namespace klipta::model

extern "C" __attribute__((visibility("default"))) const klipta::model::ModelArchiveModule*
klipta_model_archive() {
    return &klipta::model::kModule;
}
