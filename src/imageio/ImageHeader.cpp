#include "imageio/ImageHeader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <memory>
#include <spng.h>
#include <unistd.h>

namespace klipta::imageheader {

namespace {

constexpr std::array<unsigned char, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// PNG chunk lengths are 31-bit by definition.
constexpr std::uint32_t kMaxPngSide = 0x7fffffff;
// Chunks walked to find the end; a picture of the largest size the app
// reads, in 8 kB data chunks, has about 130 000.
constexpr int kMaxPngChunks = 1 << 20;
// The most a chunk before the image data may take when only headers are read.
constexpr std::size_t kMaxHeaderChunkBytes = std::size_t{1} << 20;

std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

bool readExactly(const ReadAt& read, std::uint64_t offset, unsigned char* buffer,
                 std::size_t size) {
    return read(offset, buffer, size) == static_cast<long>(size);
}

bool isChunkType(const unsigned char* type) {
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = type[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
            return false;
        }
    }
    return true;
}

// Walks the chunks of a PNG after its signature, calling
// `visit(type, bodyOffset, bodyLength)` for each until it answers true. False
// when the walk ends first: damage, the end of the data, or after
// kMaxPngChunks chunks.
template <typename Visit>
bool walkPngChunks(const ReadAt& read, const Visit& visit) {
    unsigned char head[8];
    if (!readExactly(read, 0, head, sizeof head) || !hasPngSignature(head, sizeof head)) {
        return false;
    }
    std::uint64_t offset = 8;
    for (int chunk = 0; chunk < kMaxPngChunks; ++chunk) {
        if (!readExactly(read, offset, head, sizeof head)) {
            return false;
        }
        const std::uint32_t length = bigEndian32(head);
        if (length > kMaxPngSide || !isChunkType(head + 4)) {
            return false;
        }
        if (visit(head + 4, offset + 8, length)) {
            return true;
        }
        offset += 12 + std::uint64_t{length};  // header, body, CRC
    }
    return false;
}

// PNG: libspng -------------------------------------------------------------

// libspng's reads, which come in order, as reads at offsets.
struct SpngSource {
    const ReadAt* read;
    std::uint64_t offset = 0;

    static int callback(spng_ctx*, void* user, void* destination, std::size_t length) {
        auto* self = static_cast<SpngSource*>(user);
        const long got =
            (*self->read)(self->offset, static_cast<unsigned char*>(destination), length);
        if (got < 0) {
            return SPNG_IO_ERROR;
        }
        self->offset += static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got) == length ? 0 : SPNG_IO_EOF;
    }
};

struct SpngDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// What `use` reads through a libspng context over the data; nothing when the
// context cannot be made.
template <typename T, typename Use>
std::optional<T> withSpng(const ReadAt& read, const Use& use) {
    std::unique_ptr<spng_ctx, SpngDeleter> ctx(spng_ctx_new(0));
    SpngSource source{&read};
    if (!ctx || spng_set_png_stream(ctx.get(), SpngSource::callback, &source) != SPNG_OK) {
        return std::nullopt;
    }
    // Headers only: a few kilobytes of text or colour profile before the
    // pixels, never megabytes.
    spng_set_chunk_limits(ctx.get(), kMaxHeaderChunkBytes, kMaxHeaderChunkBytes);
    return use(ctx.get());
}

std::optional<PixelSize> pngSize(const ReadAt& read) {
    return withSpng<PixelSize>(read, [](spng_ctx* ctx) -> std::optional<PixelSize> {
        spng_ihdr ihdr{};
        if (spng_get_ihdr(ctx, &ihdr) != SPNG_OK) {
            return std::nullopt;
        }
        return PixelSize{ihdr.width, ihdr.height};
    });
}

std::optional<double> pngDotsPerInch(const ReadAt& read) {
    return withSpng<double>(read, [](spng_ctx* ctx) -> std::optional<double> {
        // Read from the chunks before the image data only.
        spng_phys phys{};
        if (spng_get_phys(ctx, &phys) != SPNG_OK || phys.unit_specifier != 1) {
            return std::nullopt;  // none, or only "per metre" is a physical size
        }
        return phys.ppu_x * 0.0254;
    });
}

// JPEG: libjpeg ------------------------------------------------------------

// The library's source over reads at offsets, and where its errors jump to.
// Plain data only: a longjmp passes over no destructor.
struct JpegReader {
    jpeg_error_mgr errors;
    jpeg_source_mgr source;
    std::jmp_buf failed;
    const ReadAt* read;
    std::uint64_t offset;
    unsigned char block[4096];
};

JpegReader& readerOf(j_common_ptr cinfo) {
    return *static_cast<JpegReader*>(cinfo->client_data);
}

void jpegFailed(j_common_ptr cinfo) {
    std::longjmp(readerOf(cinfo).failed, 1);
}

void jpegSilent(j_common_ptr) {
}

void jpegInitSource(j_decompress_ptr) {
}

void jpegTermSource(j_decompress_ptr) {
}

boolean jpegFill(j_decompress_ptr cinfo) {
    JpegReader& reader = readerOf(reinterpret_cast<j_common_ptr>(cinfo));
    const long got = (*reader.read)(reader.offset, reader.block, sizeof reader.block);
    if (got <= 0) {
        // The headers end before the image data: unreadable, not a picture
        // to guess at.
        std::longjmp(reader.failed, 1);
    }
    reader.offset += static_cast<std::uint64_t>(got);
    reader.source.next_input_byte = reader.block;
    reader.source.bytes_in_buffer = static_cast<std::size_t>(got);
    return TRUE;
}

void jpegSkip(j_decompress_ptr cinfo, long count) {
    JpegReader& reader = readerOf(reinterpret_cast<j_common_ptr>(cinfo));
    if (count <= 0) {
        return;
    }
    const auto skip = static_cast<std::size_t>(count);
    if (skip <= reader.source.bytes_in_buffer) {
        reader.source.next_input_byte += skip;
        reader.source.bytes_in_buffer -= skip;
        return;
    }
    reader.offset += skip - reader.source.bytes_in_buffer;
    reader.source.next_input_byte = reader.block;
    reader.source.bytes_in_buffer = 0;
}

// What libjpeg's header read tells: the frame's size and the JFIF density.
struct JpegHeader {
    PixelSize size;
    bool jfif = false;
    int densityUnit = 0;
    int xDensity = 0;
};

// The headers up to the first scan; nothing when they are damaged or end
// before it.
std::optional<JpegHeader> jpegHeader(const ReadAt& read) {
    jpeg_decompress_struct cinfo;
    JpegReader reader;
    reader.read = &read;
    reader.offset = 0;
    cinfo.err = jpeg_std_error(&reader.errors);
    reader.errors.error_exit = jpegFailed;
    reader.errors.output_message = jpegSilent;
    if (setjmp(reader.failed) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.client_data = &reader;
    reader.source.next_input_byte = nullptr;
    reader.source.bytes_in_buffer = 0;
    reader.source.init_source = jpegInitSource;
    reader.source.fill_input_buffer = jpegFill;
    reader.source.skip_input_data = jpegSkip;
    reader.source.resync_to_restart = jpeg_resync_to_restart;
    reader.source.term_source = jpegTermSource;
    cinfo.src = &reader.source;
    const int status = jpeg_read_header(&cinfo, TRUE);
    JpegHeader header;
    header.size = PixelSize{cinfo.image_width, cinfo.image_height};
    header.jfif = cinfo.saw_JFIF_marker;
    header.densityUnit = cinfo.density_unit;
    header.xDensity = cinfo.X_density;
    jpeg_destroy_decompress(&cinfo);
    if (status != JPEG_HEADER_OK || header.size.width == 0 || header.size.height == 0) {
        return std::nullopt;
    }
    return header;
}

std::optional<PixelSize> jpegSize(const ReadAt& read) {
    const auto header = jpegHeader(read);
    return header ? std::optional<PixelSize>(header->size) : std::nullopt;
}

std::optional<double> jpegDotsPerInch(const ReadAt& read) {
    const auto header = jpegHeader(read);
    if (!header || !header->jfif) {
        return std::nullopt;
    }
    if (header->densityUnit == 1) {
        return header->xDensity;
    }
    if (header->densityUnit == 2) {
        return header->xDensity * 2.54;
    }
    return std::nullopt;
}

// What `png` or `jpeg` reads, whichever format the first bytes announce.
template <typename T>
std::optional<T> byFormat(const ReadAt& read, std::optional<T> (*png)(const ReadAt&),
                          std::optional<T> (*jpeg)(const ReadAt&)) {
    unsigned char head[8];
    const long got = read(0, head, sizeof head);
    if (got <= 0) {
        return std::nullopt;
    }
    switch (sniff(head, static_cast<std::size_t>(got))) {
        case Format::png:
            return png(read);
        case Format::jpeg:
            return jpeg(read);
        case Format::unknown:
            break;
    }
    return std::nullopt;
}
}  // namespace

long BlockReader::operator()(std::uint64_t offset, unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const std::uint64_t at = offset + done;
        if (at >= blockStart_ && at < blockStart_ + blockLength_) {
            const std::size_t inBlock = static_cast<std::size_t>(at - blockStart_);
            const std::size_t take = std::min(size - done, blockLength_ - inBlock);
            std::memcpy(buffer + done, block_ + inBlock, take);
            done += take;
            continue;
        }
        const bool direct = size - done >= kBlockSize;
        unsigned char* target = direct ? buffer + done : block_;
        const std::size_t want = direct ? size - done : kBlockSize;
        const ssize_t got = ::pread(fd_, target, want, static_cast<off_t>(at));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return done > 0 ? static_cast<long>(done) : -1;
        }
        if (got == 0) {
            break;
        }
        if (direct) {
            done += static_cast<std::size_t>(got);
        } else {
            blockStart_ = at;
            blockLength_ = static_cast<std::size_t>(got);
        }
    }
    return static_cast<long>(done);
}

bool hasPngSignature(const unsigned char* head, std::size_t size) {
    return size >= kPngSignature.size() &&
           std::memcmp(head, kPngSignature.data(), kPngSignature.size()) == 0;
}

Format sniff(const unsigned char* head, std::size_t size) {
    if (hasPngSignature(head, size)) {
        return Format::png;
    }
    if (size >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff) {
        return Format::jpeg;
    }
    return Format::unknown;
}

std::optional<PixelSize> readPixelSize(const ReadAt& read) {
    return byFormat(read, pngSize, jpegSize);
}

std::optional<double> horizontalDotsPerInch(const ReadAt& read) {
    return byFormat(read, pngDotsPerInch, jpegDotsPerInch);
}

std::optional<std::uint64_t> pngEnd(const ReadAt& read) {
    std::optional<std::uint64_t> end;
    walkPngChunks(read, [&](const unsigned char* type, std::uint64_t body, std::uint32_t length) {
        if (std::memcmp(type, "IEND", 4) != 0) {
            return false;
        }
        // A file cut inside its end chunk has no end.
        const std::uint64_t past = body + length + 4;  // body and CRC
        unsigned char last = 0;
        if (readExactly(read, past - 1, &last, 1)) {
            end = past;
        }
        return true;
    });
    return end;
}

}  // namespace klipta::imageheader
