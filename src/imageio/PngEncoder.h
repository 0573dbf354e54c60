#pragma once

#include <functional>
#include <span>

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QSize>

#include "imageio/EncodedFile.h"

namespace klipta {

// A PNG writer built for speed on screenshots.
//
// Screenshot files are judged by how fast they reach the disk, and a general
// PNG writer spends nearly all of that time in a thorough deflate. This one
// chooses filters cheaply and deflates fast, and deflates horizontal
// strips of rows in parallel, joining them into one zlib stream (each strip
// ends on a sync flush, the Adler-32 checksums are combined). The result is a
// plain 8-bit PNG that every reader decodes.
//
// Opaque images are written as RGB, others as RGBA with the premultiplied
// colours converted back to straight alpha. Images whose format has no
// 8-bit ARGB layout are converted to ARGB32 first.
namespace PngEncoder {

enum class Filter {
    Up,        // row above: repeated rows become zero bytes
    Adaptive,  // per row, whichever of the five filters leaves the smallest differences
};

enum class Deflater {
    ZlibDefault,  // zlib's default strategy at the given level
    Isal,         // ISA-L's fast deflate (levels 0 to 3)
    // libdeflate at the given level (0 to 12): on screenshots about zlib's
    // sizes at the same level in half to two thirds of its time.
    Libdeflate,
};

// Value-initialised, the options the application saves and copies with:
// interface and text screenshots come out smaller than a thorough encoder's,
// and noisy stretches are deflated at level 1, photos about as small as a
// thorough encoder makes them (see bench/imageio/README.md).
struct Options {
    Filter filter = Filter::Adaptive;
    Deflater deflater = Deflater::Libdeflate;
    // libdeflate's level 6 leaves interface gradients an eighth larger than
    // zlib's; from 7 on it searches lazily enough to match it.
    int level = 7;
    // Noisy content (photos, grain) gains little from a thorough search and
    // spends most time in it. Interface and text rows filter to mostly zero
    // bytes, photo rows to mostly non-zero ones: a stretch of rows less than
    // half of whose bytes are zero is deflated at `noisyLevel`. A negative
    // `noisyLevel` keeps `level` throughout.
    int noisyLevel = 1;
    // Codes noisy stretches as literals alone, with a Huffman table of their
    // own per stretch of rows (see LiteralDeflater), instead of at
    // `noisyLevel`: on noise that is smaller than zlib's fastest level and
    // several times faster.
    bool noisyLiterals = false;
    // Worker threads for the strips; 0 uses as many as the parallel loop's
    // pool has. One thread (or a small image) deflates the whole image in one
    // strip. The calling thread always works too, so a caller that is itself
    // a pool thread cannot starve.
    int maxThreads = 0;
    // Resolution written as a pHYs chunk (in pixels per metre); 0 or less
    // writes none.
    double dotsPerInch = 0;
};

// The options for files a program reads at once (the agent's captures),
// where the time counts more than the size: the Up filter and ISA-L's fast
// deflate, noisy stretches coded as literals. A sixth of the default's time
// or less on a desktop; its files a fifth larger than the default's, files
// of interface gradients up to four fifths larger, files of colour noise
// smaller (see bench/agent/README.md).
Options quickOptions();

// Receives a file's bytes in order, a few pieces at a time; false stops the
// encoding.
using PieceSink = std::function<bool(std::span<const QByteArrayView>)>;

// The complete PNG file, or an empty array when the image is null, too large
// for PNG, or memory runs out.
QByteArray encode(const QImage& image, const Options& options);
// The same file in the pieces the encoder made it in, for a file write that
// need not join them first.
EncodedFile encodePieces(const QImage& image, const Options& options);
// The same file handed to `sink` while it is being made: each strip of rows
// goes out as soon as the strips above it have, from the thread that
// finished the strip the sink waits for, one call at a time, so that a file
// write runs alongside the encoding of the rest. False when encoding failed
// or the sink refused.
bool encodeTo(const QImage& image, const Options& options, const PieceSink& sink);

// Readies the encoding of an opaque image of up to `size` with `options`
// ahead of it: starts the pool's threads the encoding runs on and makes the
// working memory of as many strips as it deflates at once, its pages
// written, so that the encoding finds both in place instead of paying for
// them itself. The memory is kept as an encoding's is (until unused for
// IdleExpiry::kLifetime); an encoding that finds it ready makes nothing
// new. Memory that is kept already and fits (a recent encoding's) is
// left as it is. Blocks while it works: call it off the GUI thread, well
// before the encoding. Answers how many strips' memory it had to make or
// write.
std::size_t prepare(QSize size, const Options& options = Options());
// How many strips' working memory is kept for the next encoding.
std::size_t keptScratchCount();

// True when every pixel is fully opaque (always for formats without alpha).
bool isOpaque(const QImage& image);

}  // namespace PngEncoder

}  // namespace klipta
