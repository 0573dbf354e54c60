// libFuzzer target of the model archive reader: any bytes, never a crash, and
// nothing written anywhere but below the destination folder, never a link.
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <ftw.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "smartselection/model/ModelArchiveReader.h"

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

int checkEntry(const char* path, const struct stat* status, int type, struct FTW*) {
    (void)path;
    if (type == FTW_SL || type == FTW_SLN ||
        !(S_ISREG(status->st_mode) || S_ISDIR(status->st_mode))) {
        std::abort();
    }
    return 0;
}

// The only entry of `root`, which must be `name`.
void expectOnlyEntry(const std::string& root, const char* name) {
    DIR* dir = ::opendir(root.c_str());
    if (!dir) {
        std::abort();
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view n = entry->d_name;
        if (n != "." && n != ".." && n != name) {
            std::abort();
        }
    }
    ::closedir(dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One folder for the whole run, removed when the process ends (each
    // input's files are removed after the input).
    static const struct TemporaryRoot {
        std::string path = [] {
            char pattern[] = "/tmp/klipta-archive-fuzz-XXXXXX";
            if (!::mkdtemp(pattern)) {
                std::abort();
            }
            return std::string(pattern);
        }();
        ~TemporaryRoot() { ::rmdir(path.c_str()); }
    } temporaryRoot;
    const std::string& root = temporaryRoot.path;
    const std::string destination = root + "/out";
    if (::mkdir(destination.c_str(), 0700) != 0) {
        std::abort();
    }
    klipta::smartselection::model::ArchiveLimits limits;
    limits.maxTotalBytes = 1 << 20;
    limits.maxEntries = 64;
    try {
        klipta::smartselection::model::extractArchiveBytes(
            std::string_view(reinterpret_cast<const char*>(data), size), destination, limits);
    } catch (const klipta::smartselection::model::ArchiveError&) {
    }
    expectOnlyEntry(root, "out");
    ::nftw(destination.c_str(), checkEntry, 16, FTW_PHYS);
    ::nftw(destination.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
