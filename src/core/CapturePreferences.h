#pragma once

#include <memory>
#include <optional>

#include <QFuture>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QStringList>
#include <QUuid>

#include "core/BackgroundAssetStore.h"
#include "core/BackgroundImageItem.h"
#include "core/CaptureTypes.h"
#include "core/HotKeyShortcut.h"
#include "core/Rgb.h"
#include "core/SettingsStore.h"

namespace klipta {

// The application's settings, one observable object. Each setting is read once
// from the user defaults when the object is built (with its default and its
// clamp) and written back under its key whenever it is assigned. Every
// assignment emits the setting's change signal, also when the value does not
// change: followers such as the global shortcuts rely on that.
//
// It also owns the list of the user's background pictures and the asset store
// that decodes them, and builds each capture's BackgroundOptions.
//
// Main thread only.
class CapturePreferences : public QObject {
    Q_OBJECT

public:
    // Stored keys.
    static constexpr const char* kThemeKey = "app.theme";
    static constexpr const char* kWindowShortcutKey = "capture.shortcut.window";
    static constexpr const char* kRegionShortcutKey = "capture.shortcut.region";
    static constexpr const char* kRepeatRegionShortcutKey = "capture.shortcut.repeatRegion";
    static constexpr const char* kQuickBarShortcutKey = "capture.shortcut.quickBar";
    static constexpr const char* kGalleryShortcutKey = "capture.shortcut.gallery";
    static constexpr const char* kScrollShortcutKey = "capture.shortcut.scroll";
    static constexpr const char* kLastRegionRectKey = "capture.lastRegionRect";
    static constexpr const char* kStyleKey = "capture.backgroundStyle";
    static constexpr const char* kGradientKey = "capture.gradientPreset";
    static constexpr const char* kPaddingKey = "capture.padding";
    static constexpr const char* kCornerRadiusKey = "capture.cornerRadius";
    static constexpr const char* kColorKey = "capture.color";
    static constexpr const char* kBackgroundImagesKey = "capture.backgroundImages";
    static constexpr const char* kSelectedImageIDKey = "capture.selectedImageID";
    static constexpr const char* kAutoCloseAfterCopyKey = "capture.autoCloseAfterCopy";
    static constexpr const char* kIncludeWindowShadowKey = "capture.includeWindowShadow";
    static constexpr const char* kUseRealBackdropFusionKey = "capture.useRealBackdropFusion";
    static constexpr const char* kSaveDirectoryPathKey = "capture.saveDirectoryPath";
    static constexpr const char* kSaveFormatKey = "capture.saveFormat";
    static constexpr const char* kScrollingSpeedKey = "capture.scrollingSpeed";
    static constexpr const char* kAfterCaptureShowPreviewKey = "capture.after.showPreview";
    static constexpr const char* kAfterCaptureCopyKey = "capture.after.copy";
    static constexpr const char* kAfterCaptureSaveKey = "capture.after.save";
    static constexpr const char* kEnableSmartSelectionKey = "labs.smartSelection.enabled";
    static constexpr const char* kEnableAgentCLIKey = "labs.agentCLI.enabled";
    // Older keys, read but never written.
    static constexpr const char* kLegacyShortcutPresetKey = "shortcutPreset";
    static constexpr const char* kLegacyImagePathKey = "capture.imagePath";

    static constexpr double kMaxPadding = 160;
    static constexpr double kMaxCornerRadius = 32;
    static constexpr int kMaxBackgroundImages = 10;
    // Coordinates and lengths beyond this are damage, not settings.
    static constexpr double kMaxSaneCoordinate = 1e6;

    // The colour of a background before the user picks one.
    static constexpr Rgb kDefaultColor{88.0 / 255.0, 86.0 / 255.0, 214.0 / 255.0, 1.0};

    // The six default shortcuts (Alt+Ctrl on Linux: altKey + ctrlKey).
    static HotKeyShortcut defaultWindowShortcut() { return {13, 0x0900}; }
    static HotKeyShortcut defaultRegionShortcut() { return {0, 0x0900}; }
    static HotKeyShortcut defaultRepeatRegionShortcut() { return {6, 0x0900}; }
    static HotKeyShortcut defaultQuickBarShortcut() { return {7, 0x0900}; }
    static HotKeyShortcut defaultGalleryShortcut() { return {5, 0x0900}; }
    static HotKeyShortcut defaultScrollShortcut() { return {1, 0x0900}; }

    // Reads every setting; starts the one-time maintenance of the background
    // list on a later turn of the event loop.
    CapturePreferences(SettingsStore& defaults,
                       std::shared_ptr<const BackgroundImageStorage> imageStorage,
                       QObject* parent = nullptr);
    ~CapturePreferences() override;

    BackgroundAssetStore& assetStore() { return *assetStore_; }

    // --- Settings -------------------------------------------------------

    AppTheme theme() const { return theme_; }
    void setTheme(AppTheme value);

    std::optional<HotKeyShortcut> windowShortcut() const { return windowShortcut_; }
    void setWindowShortcut(std::optional<HotKeyShortcut> value);
    std::optional<HotKeyShortcut> regionShortcut() const { return regionShortcut_; }
    void setRegionShortcut(std::optional<HotKeyShortcut> value);
    std::optional<HotKeyShortcut> repeatRegionShortcut() const { return repeatRegionShortcut_; }
    void setRepeatRegionShortcut(std::optional<HotKeyShortcut> value);

    // Whole points, at least 4 × 4, when set through recordLastRegionRect().
    std::optional<QRectF> lastRegionRect() const { return lastRegionRect_; }
    // Rejects rectangles with non-finite or absurd values.
    void setLastRegionRect(std::optional<QRectF> value);

    std::optional<HotKeyShortcut> quickBarShortcut() const { return quickBarShortcut_; }
    void setQuickBarShortcut(std::optional<HotKeyShortcut> value);
    std::optional<HotKeyShortcut> galleryShortcut() const { return galleryShortcut_; }
    void setGalleryShortcut(std::optional<HotKeyShortcut> value);
    std::optional<HotKeyShortcut> scrollShortcut() const { return scrollShortcut_; }
    void setScrollShortcut(std::optional<HotKeyShortcut> value);

    BackgroundStyle style() const { return style_; }
    void setStyle(BackgroundStyle value);
    GradientPreset gradient() const { return gradient_; }
    void setGradient(GradientPreset value);

    // 0…160 points; values outside are clamped, non-finite or absurd ones
    // ignored.
    double padding() const { return padding_; }
    void setPadding(double value);
    // 0…32 points, likewise.
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double value);

    // sRGB; alpha is not stored and reads back as 1.
    Rgb color() const { return color_; }
    void setColor(const Rgb& value);

    // At most 10 items with unique ids, in the user's order. Assigning counts
    // as the user's edit: it replaces whatever list is stored.
    const QList<BackgroundImageItem>& backgroundImages() const { return backgroundImages_; }
    void setBackgroundImages(const QList<BackgroundImageItem>& value);
    std::optional<QUuid> selectedImageID() const { return selectedImageID_; }
    void setSelectedImageID(std::optional<QUuid> value);

    bool autoCloseAfterCopy() const { return autoCloseAfterCopy_; }
    void setAutoCloseAfterCopy(bool value);
    bool includeWindowShadow() const { return includeWindowShadow_; }
    void setIncludeWindowShadow(bool value);
    bool useRealBackdropFusion() const { return useRealBackdropFusion_; }
    void setUseRealBackdropFusion(bool value);

    // As the user typed it; may begin with "~".
    const QString& saveDirectoryPath() const { return saveDirectoryPath_; }
    void setSaveDirectoryPath(const QString& value);
    SaveImageFormat saveFormat() const { return saveFormat_; }
    void setSaveFormat(SaveImageFormat value);
    ScrollingCaptureSpeed scrollingSpeed() const { return scrollingSpeed_; }
    void setScrollingSpeed(ScrollingCaptureSpeed value);

    bool afterCaptureShowPreview() const { return afterCaptureShowPreview_; }
    void setAfterCaptureShowPreview(bool value);
    bool afterCaptureCopy() const { return afterCaptureCopy_; }
    void setAfterCaptureCopy(bool value);
    bool afterCaptureSave() const { return afterCaptureSave_; }
    void setAfterCaptureSave(bool value);

    bool enableSmartSelection() const { return enableSmartSelection_; }
    void setEnableSmartSelection(bool value);
    bool enableAgentCLI() const { return enableAgentCLI_; }
    void setEnableAgentCLI(bool value);

    // --- Derived values and operations -----------------------------------

    // The background of the next capture; the chosen picture is decoded in
    // full when the image style is in use.
    QFuture<BackgroundOptions> prepareCaptureOptions(bool forceNoBackground);

    // Keeps a finished region's rectangle, rounded to whole points, unless it
    // is smaller than 4 × 4 points.
    void recordLastRegionRect(const QRectF& rect);
    // "1280 × 720", or nothing without a usable last region.
    std::optional<QString> lastRegionSizeLabel() const;

    // The absolute path of the folder captures are saved into: the setting
    // with a leading "~" expanded, or the default folder when the setting is
    // blank or not an absolute path. Nothing is created here.
    QString resolvedSaveDirectory() const;
    // <Downloads, else home>/Klipta.
    static QString defaultSaveDirectory();
    // The folder agent captures go to: "agents" inside the save folder. The
    // agent service, the gallery, the settings and the start-up clean-up all
    // find agent captures through these two.
    QString resolvedAgentSaveDirectory() const;
    static QString agentSaveDirectory(const QString& saveDirectory);

    // Assigns the six default shortcuts; every one is announced.
    void resetShortcutsToDefault();

    // The chosen picture: the item with selectedImageID(), else the first.
    std::optional<BackgroundImageItem> selectedBackgroundItem() const;
    // The preview picture while the image style is active, else a null image.
    QImage cachedBackgroundImage() const;
    // Chooses a picture and switches the background to it; unknown ids do
    // nothing.
    void selectBackgroundImage(QUuid id);
    // Copies pictures into the library (at most 10 in all), in call order and
    // after the start-up maintenance.
    QFuture<BackgroundImageImportSummary> addBackgroundImages(const QStringList& paths,
                                                              bool selectFirstAdded);
    // Ids are taken by value: a caller may pass one from the list itself.
    void removeBackgroundImage(QUuid id);
    // Moves the item `from` into the place of the item `to`.
    void moveBackgroundImage(QUuid from, QUuid to);
    // "无背景", "纯色", the gradient's name, "图片 3" or "图片(未选)".
    QString activeBackgroundSummary() const;

    // Done when the start-up maintenance of the background list is over.
    QFuture<void> maintenanceTask() const { return maintenanceTask_; }

Q_SIGNALS:
    void themeChanged();
    void windowShortcutChanged();
    void regionShortcutChanged();
    void repeatRegionShortcutChanged();
    void lastRegionRectChanged();
    void quickBarShortcutChanged();
    void galleryShortcutChanged();
    void scrollShortcutChanged();
    void styleChanged();
    void gradientChanged();
    void paddingChanged();
    void cornerRadiusChanged();
    void colorChanged();
    void backgroundImagesChanged();
    void selectedImageIDChanged();
    void autoCloseAfterCopyChanged();
    void includeWindowShadowChanged();
    void useRealBackdropFusionChanged();
    void saveDirectoryPathChanged();
    void saveFormatChanged();
    void scrollingSpeedChanged();
    void afterCaptureShowPreviewChanged();
    void afterCaptureCopyChanged();
    void afterCaptureSaveChanged();
    void enableSmartSelectionChanged();
    void enableAgentCLIChanged();
    // The asset store's tiles or preview changed.
    void backgroundAssetsChanged();

private:
    void load();
    void startMaintenance(QList<BackgroundImageItem> initialList, QString legacyPath);

    void setShortcut(std::optional<HotKeyShortcut>& member, std::optional<HotKeyShortcut> value,
                     const char* key, void (CapturePreferences::*changed)());
    void setBool(bool& member, bool value, const char* key, void (CapturePreferences::*changed)());
    void setClamped(double& member, double value, double maximum, const char* key,
                    void (CapturePreferences::*changed)());
    void refreshPreview();
    // The start-up reading and repairs: the stored list is left alone while
    // it holds elements that did not decode.
    void assignBackgroundImages(const QList<BackgroundImageItem>& value);

    SettingsStore& defaults_;
    BackgroundAssetStore* assetStore_;
    QFuture<void> maintenanceTask_;
    QFuture<BackgroundImageImportSummary> backgroundImportTask_;
    std::optional<QUuid> backgroundImportID_;
    // Set while the stored list holds elements that did not decode: it is not
    // overwritten until the user edits the list.
    bool keepStoredBackgroundList_ = false;

    AppTheme theme_ = AppTheme::automatic;
    std::optional<HotKeyShortcut> windowShortcut_;
    std::optional<HotKeyShortcut> regionShortcut_;
    std::optional<HotKeyShortcut> repeatRegionShortcut_;
    std::optional<QRectF> lastRegionRect_;
    std::optional<HotKeyShortcut> quickBarShortcut_;
    std::optional<HotKeyShortcut> galleryShortcut_;
    std::optional<HotKeyShortcut> scrollShortcut_;
    BackgroundStyle style_ = BackgroundStyle::none;
    GradientPreset gradient_ = GradientPreset::sunset;
    double padding_ = 64;
    double cornerRadius_ = 12;
    Rgb color_ = kDefaultColor;
    QList<BackgroundImageItem> backgroundImages_;
    std::optional<QUuid> selectedImageID_;
    bool autoCloseAfterCopy_ = true;
    bool includeWindowShadow_ = true;
    bool useRealBackdropFusion_ = false;
    QString saveDirectoryPath_;
    SaveImageFormat saveFormat_ = SaveImageFormat::png;
    ScrollingCaptureSpeed scrollingSpeed_ = ScrollingCaptureSpeed::normal;
    bool afterCaptureShowPreview_ = true;
    bool afterCaptureCopy_ = false;
    bool afterCaptureSave_ = false;
    bool enableSmartSelection_ = false;
    bool enableAgentCLI_ = true;
};

}  // namespace klipta
