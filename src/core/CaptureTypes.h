#pragma once

#include <array>
#include <exception>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

#include "core/Rgb.h"
#include "core/StoredEnum.h"
#include "platform/FrozenServerPicture.h"
#include "platform/ScreenContent.h"

// The values that travel along every capture. All rectangles are in points of
// the X root window (origin top left, y down); images carry their scale in
// pixels per point.

namespace klipta {

// The overlay mode a selection was made in.
enum class CaptureMode { window, region, smart };

// "window", "region" or "smart", as written to the logs.
QString captureModeName(CaptureMode mode);

// The still picture of one display, taken before the overlay is shown.
struct FrozenDisplaySnapshot {
    quint32 displayID = 0;
    QRectF frame;
    double scale = 1;
    // The whole display at `scale`.
    QImage image;
    // The same picture kept on the display server, when the server can keep
    // one: the overlay shows it from there.
    std::shared_ptr<const FrozenServerPicture> serverPicture = nullptr;
};

// Which background a capture is drawn on. Stored as its raw string.
enum class BackgroundStyle { none, solid, gradient, image };

// A three-stop gradient. Stored as its raw string.
enum class GradientPreset { sunset, ocean, aurora, graphite };

// The stops of `preset`, first stop first, sRGB, opaque.
std::array<Rgb, 3> cgColors(GradientPreset preset);
// The same stops as colours for drawing.
std::array<QColor, 3> colors(GradientPreset preset);

// A preset solid colour. Stored as its raw string.
enum class SolidColorPreset { black, white, mistBlue, coral };

// The colour of `preset`, sRGB, opaque.
Rgb color(SolidColorPreset preset);
// The first preset (in case order) whose red, green and blue each differ from
// `color`'s by less than 0.005; alpha is not compared.
std::optional<SolidColorPreset> matchingSolidColorPreset(const Rgb& color);

// Image format of saved captures. Stored as its raw string. `automatic` is
// resolved by the export codec.
enum class SaveImageFormat { png, jpeg, automatic };

// Stored as its raw string.
enum class ScrollingCaptureSpeed { slow, normal, fast };

// Stored as its raw string. `automatic` keeps the desktop's palette.
enum class AppTheme { automatic, light, dark };

// How one capture is dressed.
struct BackgroundOptions {
    BackgroundStyle style = BackgroundStyle::none;
    // The solid style's colour.
    Rgb color;
    GradientPreset gradient = GradientPreset::sunset;
    // The chosen background picture (image style), as shown in pickers.
    std::optional<QImage> image;
    // The same picture decoded in full for composition.
    std::optional<QImage> compositionImage;
    // Margin in points between the capture and the background's edge.
    double padding = 0;
    // Corner radius in points of the capture on the background.
    double cornerRadius = 0;
    // Drop shadow strength, 0 to 1.
    double shadowStrength = 0;
    // Place a window over the real desktop behind it instead of a drawn
    // background.
    bool useRealBackdropFusion = false;
};

// How a captured image was obtained. Not stored, but constructible from its
// raw string (the case name).
enum class CaptureStrategy {
    frozenRegionCrop,
    liveDisplayRegion,
    liveStandaloneWindow,
    liveRealBackdrop,
    scrollingStitch,
    existingFile,
};

// Why a capture took a plainer way. Fallbacks are reported with the result,
// never thrown; the preview shows the notice.
class CaptureFallbackReason {
public:
    enum class Kind {
        occluded,
        frozenSnapshotUnavailable,
        selectionOutsideTargetWindow,
        targetWindowResized,
        targetWindowOutsideDisplay,
        targetWindowClippedBySystemChrome,
        displayUnavailable,
        // A scrolling capture gave up on frames it could not align: the
        // stitched image may lack part of the content.
        scrollingFramesUnaligned,
    };

    // `ownerName` is only meaningful for `Kind::occluded`.
    explicit CaptureFallbackReason(Kind kind, std::optional<QString> ownerName = std::nullopt);

    static CaptureFallbackReason occluded(std::optional<QString> ownerName);
    static CaptureFallbackReason frozenSnapshotUnavailable() {
        return CaptureFallbackReason(Kind::frozenSnapshotUnavailable);
    }
    static CaptureFallbackReason selectionOutsideTargetWindow() {
        return CaptureFallbackReason(Kind::selectionOutsideTargetWindow);
    }
    static CaptureFallbackReason targetWindowResized() {
        return CaptureFallbackReason(Kind::targetWindowResized);
    }
    static CaptureFallbackReason targetWindowOutsideDisplay() {
        return CaptureFallbackReason(Kind::targetWindowOutsideDisplay);
    }
    static CaptureFallbackReason targetWindowClippedBySystemChrome() {
        return CaptureFallbackReason(Kind::targetWindowClippedBySystemChrome);
    }
    static CaptureFallbackReason displayUnavailable() {
        return CaptureFallbackReason(Kind::displayUnavailable);
    }
    static CaptureFallbackReason scrollingFramesUnaligned() {
        return CaptureFallbackReason(Kind::scrollingFramesUnaligned);
    }

    Kind kind() const { return kind_; }
    // The occluding window's owner; absent for every other kind.
    const std::optional<QString>& ownerName() const { return ownerName_; }

    // The text the preview shows.
    QString userNotice() const;

    // An absent owner name differs from every present one, the empty one too.
    friend bool operator==(const CaptureFallbackReason&, const CaptureFallbackReason&) = default;

private:
    Kind kind_;
    std::optional<QString> ownerName_;
};

// Defined by the capture engine: the recipe of a composed image, so that the
// preview can restyle it.
class CaptureComposition;

// What a capture produces.
struct CaptureResult {
    QImage image;
    // Image pixels per point.
    double scale = 1;
    CaptureStrategy strategy = CaptureStrategy::frozenRegionCrop;
    std::optional<CaptureFallbackReason> fallbackReason;
    // Absent for a bare capture.
    std::shared_ptr<const CaptureComposition> composition;
};

// The one error of the capture road: a message for the user.
class CaptureError : public std::exception {
public:
    explicit CaptureError(QString message);

    const QString& message() const { return message_; }
    // Always present: exactly the message.
    QString errorDescription() const { return message_; }
    // The message in UTF-8.
    const char* what() const noexcept override { return utf8_.constData(); }

    friend bool operator==(const CaptureError& a, const CaptureError& b) {
        return a.message_ == b.message_;
    }

private:
    QString message_;
    QByteArray utf8_;
};

// Raw strings. Several are Chinese display titles that are also the stored
// form in the settings: they must not change.

template <>
struct RawValues<BackgroundStyle> {
    static constexpr std::array cases{
        RawCase<BackgroundStyle>{BackgroundStyle::none, u"无背景"},
        RawCase<BackgroundStyle>{BackgroundStyle::solid, u"纯色"},
        RawCase<BackgroundStyle>{BackgroundStyle::gradient, u"渐变"},
        RawCase<BackgroundStyle>{BackgroundStyle::image, u"图片"},
    };
};

template <>
struct RawValues<GradientPreset> {
    static constexpr std::array cases{
        RawCase<GradientPreset>{GradientPreset::sunset, u"晚霞"},
        RawCase<GradientPreset>{GradientPreset::ocean, u"海湾"},
        RawCase<GradientPreset>{GradientPreset::aurora, u"极光"},
        RawCase<GradientPreset>{GradientPreset::graphite, u"曜石"},
    };
};

template <>
struct RawValues<SolidColorPreset> {
    static constexpr std::array cases{
        RawCase<SolidColorPreset>{SolidColorPreset::black, u"纯黑"},
        RawCase<SolidColorPreset>{SolidColorPreset::white, u"纯白"},
        RawCase<SolidColorPreset>{SolidColorPreset::mistBlue, u"雾蓝"},
        RawCase<SolidColorPreset>{SolidColorPreset::coral, u"珊瑚橙"},
    };
};

template <>
struct RawValues<SaveImageFormat> {
    static constexpr std::array cases{
        RawCase<SaveImageFormat>{SaveImageFormat::png, u"PNG"},
        RawCase<SaveImageFormat>{SaveImageFormat::jpeg, u"JPEG"},
        RawCase<SaveImageFormat>{SaveImageFormat::automatic, u"自动"},
    };
};

template <>
struct RawValues<ScrollingCaptureSpeed> {
    static constexpr std::array cases{
        RawCase<ScrollingCaptureSpeed>{ScrollingCaptureSpeed::slow, u"慢速"},
        RawCase<ScrollingCaptureSpeed>{ScrollingCaptureSpeed::normal, u"标准"},
        RawCase<ScrollingCaptureSpeed>{ScrollingCaptureSpeed::fast, u"快速"},
    };
};

template <>
struct RawValues<AppTheme> {
    static constexpr std::array cases{
        RawCase<AppTheme>{AppTheme::automatic, u"auto"},
        RawCase<AppTheme>{AppTheme::light, u"light"},
        RawCase<AppTheme>{AppTheme::dark, u"dark"},
    };
};

template <>
struct RawValues<CaptureStrategy> {
    static constexpr std::array cases{
        RawCase<CaptureStrategy>{CaptureStrategy::frozenRegionCrop, u"frozenRegionCrop"},
        RawCase<CaptureStrategy>{CaptureStrategy::liveDisplayRegion, u"liveDisplayRegion"},
        RawCase<CaptureStrategy>{CaptureStrategy::liveStandaloneWindow, u"liveStandaloneWindow"},
        RawCase<CaptureStrategy>{CaptureStrategy::liveRealBackdrop, u"liveRealBackdrop"},
        RawCase<CaptureStrategy>{CaptureStrategy::scrollingStitch, u"scrollingStitch"},
        RawCase<CaptureStrategy>{CaptureStrategy::existingFile, u"existingFile"},
    };
};

}  // namespace klipta
