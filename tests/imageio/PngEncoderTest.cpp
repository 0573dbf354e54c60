#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <QColorSpace>
#include <QImage>
#include <QSemaphore>

#include <gtest/gtest.h>

#include "imageio/PngEncoder.h"
#include "imageio/PngReadBack.h"
#include "imageio/ScreenshotFixtures.h"
#include "platform/Concurrency.h"

namespace klipta {
namespace {

using PngEncoder::Deflater;
using PngEncoder::Filter;

// Flat areas, a gradient, hashed noise and (when asked) every kind of alpha
// from 0 to 255, so that each filter and the unpremultiplying see real work.
QImage patterned(QSize size, QImage::Format format, bool transparent) {
    QImage straight(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const quint32 h =
                (static_cast<quint32>(x) * 2654435761u) ^ (static_cast<quint32>(y) * 40503u);
            int r = (x * 255) / std::max(1, size.width() - 1);
            int g = (y < size.height() / 3) ? 200 : static_cast<int>(h & 0xff);
            int b = (x / 7 + y / 5) % 2 ? 30 : 220;
            int a = 255;
            if (transparent) {
                a = static_cast<int>((h >> 8) & 0xff);
                if ((x + y) % 5 == 0) {
                    a = 0;
                } else if ((x + y) % 5 == 1) {
                    a = 255;
                }
            }
            straight.setPixel(x, y, qRgba(r, g, b, a));
        }
    }
    return straight.convertToFormat(format);
}

// The straight pixels an image stands for. Premultiplied pixels are divided
// exactly (nearest value, halves up): several straight colours premultiply
// to the same value, and the nearest one is the honest answer.
std::vector<unsigned char> sampleRgba(const QImage& image) {
    if (image.format() == QImage::Format_ARGB32_Premultiplied) {
        std::vector<unsigned char> bytes;
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const unsigned a = qAlpha(row[x]);
                auto straight = [a](unsigned c) {
                    return static_cast<unsigned char>(a == 0 ? 0 : (c * 255 + a / 2) / a);
                };
                bytes.insert(bytes.end(), {straight(qRed(row[x])), straight(qGreen(row[x])),
                                           straight(qBlue(row[x])), static_cast<unsigned char>(a)});
            }
        }
        return bytes;
    }
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    std::vector<unsigned char> bytes;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            bytes.insert(bytes.end(), {static_cast<unsigned char>(qRed(row[x])),
                                       static_cast<unsigned char>(qGreen(row[x])),
                                       static_cast<unsigned char>(qBlue(row[x])),
                                       static_cast<unsigned char>(qAlpha(row[x]))});
        }
    }
    return bytes;
}

// Empty when both hold the same straight pixels, else the first difference.
std::string mismatch(const QImage& actual, const QImage& expected) {
    const auto x = sampleRgba(actual), y = sampleRgba(expected);
    if (x.size() != y.size()) {
        return "sizes differ";
    }
    for (std::size_t i = 0; i < x.size(); i += 4) {
        if (std::memcmp(&x[i], &y[i], 4) != 0) {
            char text[160];
            std::snprintf(text, sizeof text, "pixel %zu: %d,%d,%d,%d instead of %d,%d,%d,%d", i / 4,
                          x[i], x[i + 1], x[i + 2], x[i + 3], y[i], y[i + 1], y[i + 2], y[i + 3]);
            return text;
        }
    }
    return {};
}

struct RoundTripCase {
    std::string name;
    QSize size;
    QImage::Format format;
    bool transparent;
    PngEncoder::Options options;
};

std::vector<RoundTripCase> roundTripCases() {
    std::vector<RoundTripCase> cases;
    const std::pair<const char*, Filter> filters[] = {{"up", Filter::Up},
                                                      {"adaptive", Filter::Adaptive}};
    const std::pair<const char*, Deflater> deflaters[] = {{"zlib", Deflater::ZlibDefault},
                                                          {"isal", Deflater::Isal},
                                                          {"libdeflate", Deflater::Libdeflate}};
    const std::tuple<const char*, QImage::Format, bool> formats[] = {
        {"premultiplied_alpha", QImage::Format_ARGB32_Premultiplied, true},
        {"premultiplied_opaque", QImage::Format_ARGB32_Premultiplied, false},
        {"straight_alpha", QImage::Format_ARGB32, true},
        {"rgb32", QImage::Format_RGB32, false},
    };
    // Every filter with every deflater, on small odd sizes (one strip).
    for (const auto& [formatName, format, transparent] : formats) {
        for (const auto& [filterName, filter] : filters) {
            for (const auto& [deflaterName, deflater] : deflaters) {
                PngEncoder::Options options;
                options.filter = filter;
                options.deflater = deflater;
                options.maxThreads = 1;
                cases.push_back({std::string(formatName) + "_" + filterName + "_" + deflaterName,
                                 QSize(37, 23), format, transparent, options});
            }
        }
    }
    // Formats the encoder converts first.
    const std::tuple<const char*, QImage::Format, bool> converted[] = {
        {"rgb888", QImage::Format_RGB888, false},
        {"rgba8888", QImage::Format_RGBA8888, true},
        {"grayscale8", QImage::Format_Grayscale8, false},
        {"argb4444", QImage::Format_ARGB4444_Premultiplied, true},
    };
    for (const auto& [name, format, transparent] : converted) {
        cases.push_back({name, QSize(19, 11), format, transparent, PngEncoder::Options{}});
    }
    // Images small enough for a single row or column.
    cases.push_back({"one_pixel", QSize(1, 1), QImage::Format_ARGB32_Premultiplied, true,
                     PngEncoder::Options{}});
    cases.push_back(
        {"one_column", QSize(1, 40), QImage::Format_RGB32, false, PngEncoder::Options{}});
    // Large enough for strips on several threads, joined into one stream;
    // the row count does not divide evenly into strips.
    for (const auto& [deflaterName, deflater] : deflaters) {
        for (bool transparent : {false, true}) {
            PngEncoder::Options options;
            options.deflater = deflater;
            options.maxThreads = 4;
            cases.push_back(
                {std::string("parallel_") + deflaterName + (transparent ? "_alpha" : "_opaque"),
                 QSize(611, 509), QImage::Format_ARGB32_Premultiplied, transparent, options});
        }
    }
    return cases;
}

class PngEncoderRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PngEncoderRoundTrip, DecodesPixelForPixelWithLibpngAndQt) {
    const RoundTripCase& c = GetParam();
    const QImage image = patterned(c.size, c.format, c.transparent);
    const QByteArray png = PngEncoder::encode(image, c.options);
    ASSERT_FALSE(png.isEmpty());

    const auto decoded = test::decodePng(png);
    ASSERT_TRUE(decoded.has_value()) << "libpng refused the file";
    EXPECT_EQ(decoded->width, c.size.width());
    EXPECT_EQ(decoded->height, c.size.height());
    EXPECT_EQ(decoded->bitDepth, 8);
    // Opaque images are written without an alpha channel.
    EXPECT_EQ(decoded->colorType, c.transparent ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(mismatch(decoded->pixels, image), "") << "libpng";

    QImage viaQt;
    ASSERT_TRUE(viaQt.loadFromData(png, "PNG"));
    EXPECT_EQ(mismatch(viaQt, image), "") << "Qt";
}

INSTANTIATE_TEST_SUITE_P(Cases, PngEncoderRoundTrip, ::testing::ValuesIn(roundTripCases()),
                         [](const auto& info) { return info.param.name; });

TEST(PngEncoderTest, ScreenshotsSurviveEveryStrategyOnSeveralThreads) {
    // Real content: long runs, text edges, photo grain, and (for the quick
    // options) the switch between coders inside one strip: the banded
    // picture goes from interface rows to photo rows and back in its one
    // strip, so zlib resumes after literal blocks with interface rows it
    // has seen before the photo.
    const QImage interface = test::makeInterfaceScreenshot({800, 450});
    const QImage photo = test::makePhotoScreenshot({800, 450});
    QImage mixed = photo;
    QImage banded = interface;
    {
        QPainter p(&mixed);
        p.drawImage(QRect(0, 150, 800, 150), interface, QRect(0, 150, 800, 150));
        QPainter q(&banded);
        q.drawImage(QRect(0, 150, 800, 150), photo, QRect(0, 150, 800, 150));
    }
    const std::pair<const char*, QImage> images[] = {
        {"interface", interface}, {"mixed", mixed}, {"banded", banded}};
    for (const auto& [name, image] : images) {
        for (Deflater deflater : {Deflater::ZlibDefault, Deflater::Isal, Deflater::Libdeflate}) {
            for (const auto& [threads, quick] : {std::pair{1, false}, std::pair{8, false},
                                                 std::pair{1, true}, std::pair{8, true}}) {
                SCOPED_TRACE(testing::Message()
                             << name << ", deflater " << static_cast<int>(deflater) << ", "
                             << threads << " threads" << (quick ? ", quick" : ""));
                PngEncoder::Options options =
                    quick ? PngEncoder::quickOptions() : PngEncoder::Options{};
                options.deflater = deflater;
                options.maxThreads = threads;
                const QByteArray png = PngEncoder::encode(image, options);
                const auto decoded = test::decodePng(png);
                ASSERT_TRUE(decoded.has_value());
                EXPECT_EQ(mismatch(decoded->pixels, image), "");
                EXPECT_EQ(PngEncoder::encodePieces(image, options).joined(), png);
            }
        }
    }
}

// The strips' working memory is kept from one encoding to the next and not
// cleared: a picture must encode to the same bytes whatever was encoded
// before it on the same threads, and decode to itself. The pictures differ
// in width, layout and content so that every buffer holds another
// picture's rows when it is taken again.
TEST(PngEncoderTest, EncodesTheSameBytesWhateverWasEncodedBefore) {
    const QImage photo = test::makePhotoScreenshot({1100, 300});
    QImage banded = test::makeInterfaceScreenshot({700, 400});
    {
        QPainter p(&banded);
        p.drawImage(QRect(0, 120, 700, 140), photo, QRect(0, 0, 700, 140));
    }
    const std::pair<const char*, QImage> images[] = {
        {"photo", photo},
        {"banded", banded},
        {"text", test::makeTextScreenshot({640, 360})},
        {"transparent", patterned({520, 530}, QImage::Format_ARGB32_Premultiplied, true)},
    };
    const std::pair<const char*, PngEncoder::Options> optionSets[] = {
        {"default", PngEncoder::Options{}}, {"quick", PngEncoder::quickOptions()}};
    for (const auto& [optionsName, base] : optionSets) {
        for (int threads : {1, 4}) {
            PngEncoder::Options options = base;
            options.maxThreads = threads;
            std::vector<QByteArray> first;
            for (const auto& [name, image] : images) {
                first.push_back(PngEncoder::encode(image, options));
            }
            // Backwards, so that each picture follows another one than before.
            for (std::size_t i = std::size(images); i-- > 0;) {
                const auto& [name, image] = images[i];
                SCOPED_TRACE(testing::Message()
                             << name << ", " << optionsName << ", " << threads << " threads");
                EXPECT_TRUE(PngEncoder::encode(image, options) == first[i]);
                const auto decoded = test::decodePng(first[i]);
                ASSERT_TRUE(decoded.has_value());
                EXPECT_EQ(mismatch(decoded->pixels, image), "");
            }
        }
    }
}

// Readying the encoder ahead writes its working memory with a pattern of
// its own and runs the compressor once: an encoding that takes that memory
// must make the same bytes as one that made its own, whether the image is
// the size prepared for, larger, smaller or too small to be split.
TEST(PngEncoderTest, EncodesTheSameBytesAfterBeingPreparedForAnySize) {
    PngEncoder::Options options;
    options.maxThreads = 4;
    struct Case {
        const char* name;
        QSize prepared;
        QImage image;
    };
    const Case cases[] = {
        {"the size prepared for", {960, 540}, test::makeInterfaceScreenshot({960, 540})},
        {"larger", {640, 480}, test::makeTextScreenshot({1280, 720})},
        {"smaller", {1600, 900}, test::makePhotoScreenshot({800, 450})},
        {"not split", {960, 540}, test::makeInterfaceScreenshot({200, 120})},
        {"transparent", {520, 530}, patterned({520, 530}, QImage::Format_ARGB32, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray fresh = PngEncoder::encode(c.image, options);
        ASSERT_FALSE(fresh.isEmpty());
        PngEncoder::prepare(c.prepared, options);
        // One strip's memory for each thread that deflates at once.
        EXPECT_GE(PngEncoder::keptScratchCount(),
                  std::size_t(std::min(4, pools::cpu().maxThreadCount() + 1)));
        EXPECT_TRUE(PngEncoder::encode(c.image, options) == fresh);
    }
}

// Readying runs on every overlay of a capture saved at its release, seconds
// after the last save, for the whole display: memory that is kept and fits
// is taken as it is, not written again; memory readied for a display fits
// the rows of any region of it; only memory too small, or a compressor of
// another level, is readied anew.
TEST(PngEncoderTest, ReadyingLeavesKeptMemoryThatFitsAsItIs) {
    PngEncoder::Options options;
    options.maxThreads = 4;
    // A level no other case uses, so that what they left kept cannot fit.
    options.level = 10;
    const std::size_t concurrent = std::size_t(std::min(4, pools::cpu().maxThreadCount() + 1));
    EXPECT_EQ(PngEncoder::prepare({1920, 1080}, options), concurrent) << "nothing kept";
    EXPECT_EQ(PngEncoder::prepare({1920, 1080}, options), 0u) << "readied again";
    // Its rows are narrower, yet more of them make a chunk.
    EXPECT_EQ(PngEncoder::prepare({1440, 810}, options), 0u) << "a region of the display";
    EXPECT_EQ(PngEncoder::prepare({700, 1080}, options), 0u) << "a narrow region";
    EXPECT_EQ(PngEncoder::prepare({3840, 600}, options), concurrent) << "wider rows";
    options.level = 9;
    EXPECT_EQ(PngEncoder::prepare({1920, 1080}, options), concurrent) << "another level";
}

TEST(PngEncoderTest, WritesResolutionOnlyWhenGiven) {
    const QImage image = patterned({8, 8}, QImage::Format_RGB32, false);
    PngEncoder::Options options;
    options.dotsPerInch = 144;
    auto decoded = test::decodePng(PngEncoder::encode(image, options));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->hasPhys);
    EXPECT_EQ(decoded->physX, 5669u);  // 144 / 0.0254, rounded
    EXPECT_EQ(decoded->physY, 5669u);
    EXPECT_EQ(decoded->physUnit, PNG_RESOLUTION_METER);

    options.dotsPerInch = 0;
    decoded = test::decodePng(PngEncoder::encode(image, options));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_FALSE(decoded->hasPhys);
}

TEST(PngEncoderTest, KeepsTheImageColourSpace) {
    QImage image = patterned({8, 8}, QImage::Format_ARGB32_Premultiplied, false);
    for (auto named : {QColorSpace::SRgb, QColorSpace::DisplayP3}) {
        image.setColorSpace(QColorSpace(named));
        QImage back;
        ASSERT_TRUE(back.loadFromData(PngEncoder::encode(image, {}), "PNG"));
        EXPECT_EQ(back.colorSpace(), QColorSpace(named));
    }
}

TEST(PngEncoderTest, NullImageGivesNothing) {
    EXPECT_TRUE(PngEncoder::encode(QImage(), {}).isEmpty());
}

// A file write runs alongside the encoding, fed from the encoding threads:
// the pieces must arrive in file order, one call at a time, make the same
// file as the encoder in one piece, and stop at the first refusal.
TEST(PngEncoderTest, StreamsTheSameFileInOrderAndStopsWhenTheSinkRefuses) {
    const QImage photo = test::makePhotoScreenshot({800, 450});
    QImage banded = test::makeInterfaceScreenshot({800, 450});
    {
        QPainter p(&banded);
        p.drawImage(QRect(0, 150, 800, 150), photo, QRect(0, 150, 800, 150));
    }
    const std::pair<const char*, PngEncoder::Options> optionSets[] = {
        {"default", PngEncoder::Options{}}, {"quick", PngEncoder::quickOptions()}};
    for (const auto& [name, base] : optionSets) {
        for (int threads : {1, 8}) {
            SCOPED_TRACE(testing::Message() << name << ", " << threads << " threads");
            PngEncoder::Options options = base;
            options.maxThreads = threads;
            QByteArray streamed;
            std::atomic<int> inside{0};
            std::atomic<bool> overlapped{false};
            const bool ok = PngEncoder::encodeTo(banded, options, [&](files::FilePieces pieces) {
                if (inside.fetch_add(1) != 0) {
                    overlapped = true;
                }
                for (const QByteArrayView& piece : pieces) {
                    streamed.append(piece);
                }
                inside.fetch_sub(1);
                return true;
            });
            EXPECT_TRUE(ok);
            EXPECT_FALSE(overlapped) << "the sink was entered from two threads at once";
            EXPECT_TRUE(streamed == PngEncoder::encode(banded, options));
            const auto decoded = test::decodePng(streamed);
            ASSERT_TRUE(decoded.has_value());
            EXPECT_EQ(mismatch(decoded->pixels, banded), "");

            int calls = 0;
            EXPECT_FALSE(PngEncoder::encodeTo(banded, options,
                                              [&](files::FilePieces) { return ++calls < 2; }));
            EXPECT_EQ(calls, 2) << "the sink was called again after it refused";
        }
    }
}

TEST(PngEncoderTest, FinishesWhileEveryPoolThreadIsBusy) {
    // An encoder called from a pool job must not wait for the pool: the
    // calling thread deflates every strip itself when no helper starts.
    WorkPool& pool = pools::cpu();
    const int busy = pool.maxThreadCount();
    QSemaphore started;
    QSemaphore release;
    for (int i = 0; i < busy; ++i) {
        pool.start([&] {
            started.release();
            release.acquire();
        });
    }
    started.acquire(busy);
    PngEncoder::Options options;
    options.maxThreads = 4;
    const QImage image = patterned({640, 480}, QImage::Format_RGB32, false);
    const auto decoded = test::decodePng(PngEncoder::encode(image, options));
    release.release(busy);
    pool.waitForDone();
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(mismatch(decoded->pixels, image), "");
}

}  // namespace
}  // namespace klipta
