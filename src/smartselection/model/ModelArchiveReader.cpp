/*
 * Unpacks a zip with libzip in two passes. extractArchiveFile() and extractArchiveBytes() differ
 * in how they open the archive; both hand it to extractArchive(), which first judges the entries
 * by their headers and collects them in a list, then writes that list below the destination
 * folder. Headers only declare sizes, so the second pass counts the real bytes against them. Files
 * are reached through open descriptors, one path component at a time, rather than by joined paths.
 * Refusals leave as ArchiveError, and scope-bound owners close descriptors and libzip handles on
 * the way out.
 */
#include "smartselection/model/ModelArchiveReader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace klipta::smartselection::model {

namespace {

[[noreturn]] void fail(const std::string& reason) {
    throw ArchiveError(reason);
}

[[noreturn]] void failWithErrno(const std::string& what) {
    fail(what + "（" + std::strerror(errno) + "）");
}

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    // Swapping leaves the old descriptor in the temporary on the right, whose destructor closes
    // it. In `current = openFolder(current.get(), ...)` the parent is therefore closed only once
    // the child is open.
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The entry's name split into components when it is a clean relative name;
// nothing when it is absolute, climbs out, or holds a backslash or a control
// character. A trailing slash marks a folder.
std::optional<std::vector<std::string>> components(const std::string& name, bool* isFolder) {
    if (name.empty() || name.front() == '/') {
        return std::nullopt;
    }
    for (const char c : name) {
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return std::nullopt;
        }
    }
    *isFolder = name.back() == '/';
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    const std::string::size_type end = *isFolder ? name.size() - 1 : name.size();
    // `end` leaves out a folder's trailing slash, so "a/b/" (end 3) gives a and b. The test is
    // `<=` so that an empty last part is still looked at: in "a//" end is 2, start reaches 2 after
    // the first part, and the empty part found there refuses the name.
    while (start <= end) {
        std::string::size_type slash = name.find('/', start);
        if (slash == std::string::npos || slash > end) {
            slash = end;
        }
        std::string part = name.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") {
            return std::nullopt;
        }
        parts.push_back(std::move(part));
        start = slash + 1;
    }
    return parts;
}

// Opens (creating when missing) the folder `name` inside `parent` without
// following a link.
Descriptor openFolder(int parent, const std::string& name) {
    // EEXIST is expected, since entries may share folders. What exists may still be a file or a
    // link; O_DIRECTORY and O_NOFOLLOW make the open below fail on these.
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
        failWithErrno(std::string("无法创建文件夹 ") + name);
    }
    Descriptor folder(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        failWithErrno(std::string("无法打开文件夹 ") + name);
    }
    return folder;
}

// Attributes that cannot be read count as unsafe. For Unix entries the upper 16 bits hold the file
// mode: 0xA1FF0000 shifted by 16 is octal 120777, whose type 120000 is a symbolic link, so the
// entry is refused. For other systems the bits are not read as a mode.
bool isUnsafeUnixType(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
        return true;
    }
    if (system != ZIP_OPSYS_UNIX) {
        return false;
    }
    const mode_t mode = attributes >> 16;
    const mode_t type = mode & S_IFMT;
    // No type bits: an archiver that records only permissions.
    return type != 0 && type != S_IFREG && type != S_IFDIR;
}

void extractArchive(zip_t* archive, const std::string& destination, const ArchiveLimits& limits) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0 || count > limits.maxEntries) {
        fail(std::string("压缩包的条目过多"));
    }

    // First every entry is checked; nothing is written for an archive that
    // fails a check.
    struct Entry {
        zip_uint64_t index;
        std::vector<std::string> parts;
        bool isFolder;
        zip_uint64_t size;
    };
    std::vector<Entry> entries;
    std::set<std::string> seen;
    std::int64_t declaredTotal = 0;
    std::int64_t compressedTotal = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE) ||
            !(stat.valid & ZIP_STAT_COMP_SIZE)) {
            fail(std::string("压缩包已损坏"));
        }
        const std::string name = stat.name;
        const std::string shown = stat.name;
        bool isFolder = false;
        auto parts = components(name, &isFolder);
        if (!parts) {
            fail(std::string("压缩包含有不安全的路径 ") + shown);
        }
        if (isUnsafeUnixType(archive, zip_uint64_t(i))) {
            fail(std::string("压缩包含有链接或特殊文件 ") + shown);
        }
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
            fail(std::string("压缩包含有加密的条目 ") + shown);
        }
        // A slash after each part gives a file "a" and a folder "a/" the same key, "a/", so the
        // two count as duplicates although their raw names differ.
        std::string key;
        for (const auto& part : *parts) {
            key += part;
            key += '/';
        }
        if (!seen.insert(key).second) {
            fail(std::string("压缩包含有重复的条目 ") + shown);
        }
        if (isFolder && stat.size != 0) {
            fail(std::string("压缩包已损坏"));
        }
        // Compared unsigned before the cast below, where a huge declared size could turn negative
        // and lower the total. As each size is at most the limit and the total is tested after
        // every addition, the sum stays within twice the limit.
        if (stat.size > zip_uint64_t(limits.maxTotalBytes)) {
            fail(std::string("压缩包解压后过大"));
        }
        declaredTotal += std::int64_t(stat.size);
        compressedTotal += std::int64_t(stat.comp_size);
        if (declaredTotal > limits.maxTotalBytes) {
            fail(std::string("压缩包解压后过大"));
        }
        // Whole-number division: at a limit of 200, 20,099 bytes from 100 give 200 and pass, while
        // 20,100 give 201 and are refused. Zero compressed bytes for real content are refused
        // before they could be divided by.
        if (stat.size > 0 &&
            (stat.comp_size == 0 ||
             stat.size / stat.comp_size > zip_uint64_t(limits.maxCompressionRatio))) {
            fail(std::string("压缩包的压缩比异常"));
        }
        entries.push_back({zip_uint64_t(i), std::move(*parts), isFolder, stat.size});
    }
    if (compressedTotal > 0 && declaredTotal / compressedTotal > limits.maxCompressionRatio) {
        fail(std::string("压缩包的压缩比异常"));
    }

    Descriptor root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.get() < 0) {
        failWithErrno(std::string("无法打开解压文件夹"));
    }

    std::vector<char> buffer(1 << 16);
    std::int64_t written = 0;
    for (const Entry& entry : entries) {
        // Walk down the folders, creating them; the last part is a file
        // unless the entry is a folder.
        Descriptor current(::dup(root.get()));
        // For a file "a/b/c" the folders are a and b; for a folder "a/b/" they are both its parts,
        // and this walk is all it needs. components() never yields an empty list, so the
        // subtraction cannot wrap.
        const std::size_t folderCount =
            entry.isFolder ? entry.parts.size() : entry.parts.size() - 1;
        for (std::size_t p = 0; p < folderCount; ++p) {
            current = openFolder(current.get(), entry.parts[p]);
        }
        if (entry.isFolder) {
            continue;
        }
        const std::string& fileName = entry.parts.back();
        // O_EXCL refuses a name that is already there, for example a file "a" listed after "a/b",
        // whose folder a exists by then. The duplicate test lets that pair through, as its keys
        // differ.
        Descriptor out(::openat(current.get(), fileName.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (out.get() < 0) {
            failWithErrno(std::string("无法写入 ") + fileName);
        }
        std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(archive, entry.index, 0));
        if (!in) {
            fail(std::string("压缩包已损坏"));
        }
        zip_uint64_t entryWritten = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
            if (n < 0) {
                fail(std::string("压缩包已损坏"));
            }
            if (n == 0) {
                break;
            }
            // Counted before the chunk is written: an entry declared as 100 bytes that yields 150
            // in its first read is refused with none of that read on disk.
            entryWritten += zip_uint64_t(n);
            written += n;
            // The sizes in the headers were checked; the data must keep to them.
            if (entryWritten > entry.size || written > limits.maxTotalBytes) {
                fail(std::string("压缩包解压后过大"));
            }
            const char* data = buffer.data();
            zip_int64_t left = n;
            // write() may take fewer bytes than asked, so the rest is offered again until the
            // chunk is gone. After EINTR nothing was written and the same bytes are retried.
            while (left > 0) {
                const ssize_t w = ::write(out.get(), data, std::size_t(left));
                if (w < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    failWithErrno(std::string("无法写入 ") + fileName);
                }
                data += w;
                left -= w;
            }
        }
        if (entryWritten != entry.size) {
            fail(std::string("压缩包已损坏"));
        }
    }
}

}  // namespace

void extractArchiveFile(const std::string& archivePath, const std::string& destination,
                        const ArchiveLimits& limits) {
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(
        zip_open(archivePath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        zip_error_t zipError;
        zip_error_init_with_code(&zipError, error);
        const std::string text = zip_error_strerror(&zipError);
        zip_error_fini(&zipError);
        fail("压缩包无法读取（" + text + "）");
    }
    extractArchive(archive.get(), destination, limits);
}

void extractArchiveBytes(std::string_view bytes, const std::string& destination,
                         const ArchiveLimits& limits) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer: `bytes` stays the caller's and must stay alive
    // until this function returns.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        fail("压缩包无法读取");
    }
    std::unique_ptr<zip_t, ZipCloser> archive(
        zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        // zip_open_from_source() takes over the source only when it succeeds. After a failure it
        // still belongs to this function and would leak without this call.
        zip_source_free(source);
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        fail("压缩包无法读取（" + text + "）");
    }
    zip_error_fini(&error);
    extractArchive(archive.get(), destination, limits);
}

}  // namespace klipta::smartselection::model
