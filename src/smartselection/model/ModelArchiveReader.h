#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Unpacks a downloaded model archive (zip). The archive comes from the
// network, so every entry is checked before anything is written: only plain
// files and folders with relative, clean names (no absolute names, "..",
// backslashes or control characters), no links, devices or pipes, no
// duplicates; entry count, total size and compression ratio capped. Files
// are created new (mode 0644) without following links, below a folder that
// must exist and be empty. Pure file work without Qt, so that it can be
// fuzzed on its own.
//
// libzip and the compression and crypto libraries behind it are only needed
// when a model is installed: the reader lives in a module of its own that the
// application loads then (ModelArchiveModule below).
namespace klipta::smartselection::model {

struct ArchiveLimits {
    std::int64_t maxEntries = 4096;
    std::int64_t maxTotalBytes = std::int64_t(512) << 20;
    // Uncompressed / compressed size, of each entry and of the whole.
    std::int64_t maxCompressionRatio = 200;
};

// Why an archive was refused, in the words shown to the user (UTF-8).
class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Unpacks the archive file at `archivePath` into the folder `destination`.
// Throws ArchiveError; entries written before a failure stay in
// `destination`, which the caller removes.
void extractArchiveFile(const std::string& archivePath, const std::string& destination,
                        const ArchiveLimits& limits = {});
// The same for an archive held in memory.
void extractArchiveBytes(std::string_view archive, const std::string& destination,
                         const ArchiveLimits& limits = {});

// What the archive module offers: extractArchiveFile, whose failure comes
// back as false with the reason (UTF-8, possibly empty) in `error`, since no
// exception crosses the module's edge.
struct ModelArchiveModule {
    bool (*extractFile)(const std::string& archivePath, const std::string& destination,
                        const ArchiveLimits& limits, std::string& error);
};

inline constexpr char kArchiveModule[] = "libklipta-model-archive.so";
inline constexpr char kArchiveModuleEntry[] = "klipta_model_archive";

}  // namespace klipta::smartselection::model

extern "C" const klipta::smartselection::model::ModelArchiveModule* klipta_model_archive();
