/*
 * Holds the capture settings in memory, reads them from a settings store at construction and
 * writes them back from the setters. A setter changes its member, emits the signal and then
 * writes, so a directly connected slot sees the new member while the store still has the old
 * value. Background pictures go through a separate asset store that answers with futures: start-up
 * maintenance comes first, then imports one after another. The picture list has to be set before
 * the selected ID, because selecting refreshes the preview by looking the ID up in that list.
 */
#include "core/CapturePreferences.h"

#include <algorithm>
#include <cmath>

#include <QDir>
#include <QPromise>
#include <QTimer>

#include "core/FutureContinuation.h"
#include "core/Places.h"

namespace klipta {

namespace {

QString key(const char* k) {
    return QString::fromLatin1(k);
}

// The limit is inclusive and applies to both signs. NaN and infinities fail.
bool isSane(double v) {
    return std::isfinite(v) && std::abs(v) <= CapturePreferences::kMaxSaneCoordinate;
}

// 0…maximum; negative goes to 0.
double clampTo(double v, double maximum) {
    return std::min(std::max(v, 0.0), maximum);
}

template <StoredEnum E>
E readEnum(const SettingsStore& defaults, const char* k, E fallback) {
    const std::optional<QString> raw = defaults.stringValue(key(k));
    if (!raw) {
        return fallback;
    }
    // Stored text that matches no enumerator gives the fallback; the stored text itself is not
    // changed here.
    return fromRaw<E>(*raw).value_or(fallback);
}

bool readBool(const SettingsStore& defaults, const char* k, bool fallback) {
    // The key is looked up first so that a stored false differs from an absent key: with a
    // fallback of true, the first stays false and the second gives true.
    return defaults.contains(key(k)) ? defaults.boolValue(key(k)) : fallback;
}

// A stored number clamped to 0…maximum; a value that is not a sane number
// counts as absent.
double readClamped(const SettingsStore& defaults, const char* k, double maximum, double fallback) {
    if (!defaults.contains(key(k))) {
        return fallback;
    }
    const double v = defaults.doubleValue(key(k));
    // A stored -5 becomes 0 and a number above the maximum becomes the maximum, but NaN gives the
    // fallback.
    return isSane(v) ? clampTo(v, maximum) : fallback;
}

// Tells three states apart: no entry gives the fallback, an empty entry means no shortcut, and
// other bytes are decoded. The decoded result is returned as it is, without going back to the
// fallback.
std::optional<HotKeyShortcut> loadShortcut(const SettingsStore& defaults, const char* k,
                                           HotKeyShortcut fallback) {
    const std::optional<QByteArray> data = defaults.dataValue(key(k));
    if (!data) {
        return fallback;
    }
    if (data->isEmpty()) {
        return std::nullopt;  // cleared by the user
    }
    return HotKeyShortcut::fromJson(*data);
}

void saveShortcut(SettingsStore& defaults, const std::optional<HotKeyShortcut>& shortcut,
                  const char* k) {
    // A cleared shortcut is stored as empty data rather than by removing the key, because
    // loadShortcut would answer a missing key with the default and the shortcut would return at
    // the next start.
    defaults.setValue(key(k), shortcut ? shortcut->toJson() : QByteArray(""));
}

bool isSaneRect(const QRectF& r) {
    return isSane(r.x()) && isSane(r.y()) && isSane(r.width()) && isSane(r.height());
}

// Accepts the stored region as a whole or not at all: exactly four sane numbers in the order x, y,
// width, height. One bad element discards the rest.
std::optional<QRectF> readLastRegion(const SettingsStore& defaults) {
    const std::optional<QVariantList> array =
        defaults.arrayValue(key(CapturePreferences::kLastRegionRectKey));
    if (!array || array->size() != 4) {
        return std::nullopt;
    }
    double v[4];
    for (int i = 0; i < 4; ++i) {
        const std::optional<double> d = userdefaults::toDoubleStrict(array->at(i));
        if (!d || !isSane(*d)) {
            return std::nullopt;
        }
        v[i] = *d;
    }
    // The same 4 × 4 minimum as in recordLastRegionRect. It also turns away negative sizes, which
    // the setter never stores because it normalizes first.
    if (!(v[2] >= 4 && v[3] >= 4)) {
        return std::nullopt;
    }
    return QRectF(v[0], v[1], v[2], v[3]);
}

// One missing or non-finite component gives the default colour instead of a mixture. Components
// are not clamped to a range.
Rgb readColor(const SettingsStore& defaults) {
    const std::optional<QVariantList> array =
        defaults.arrayValue(key(CapturePreferences::kColorKey));
    if (!array || array->size() != 3) {
        return CapturePreferences::kDefaultColor;
    }
    double c[3];
    for (int i = 0; i < 3; ++i) {
        const std::optional<double> d = userdefaults::toDoubleStrict(array->at(i));
        if (!d || !std::isfinite(*d)) {
            return CapturePreferences::kDefaultColor;
        }
        c[i] = *d;
    }
    // Alpha is not part of the stored array, so a loaded colour is opaque.
    return Rgb{c[0], c[1], c[2], 1.0};
}

// Runs `then` once `future` is done, on the main thread; at once when there is
// nothing to wait for.
template <typename T, typename F>
void whenDone(QObject* context, QFuture<T> future, F then) {
    // An invalid future, such as the empty import slot before the first import, counts as done.
    // The callback can therefore run before whenDone returns, and whatever it reads must be set up
    // beforehand.
    if (!future.isValid() || future.isFinished()) {
        then();
        return;
    }
    // A void future has no result to pass on. For other types the result is dropped, since the
    // callers need only the moment of completion.
    if constexpr (std::is_void_v<T>) {
        futures::onFinished(context, future, [then] { then(); });
    } else {
        futures::onFinished(context, future, [then](const T&) { then(); });
    }
}

}  // namespace

// The asset store is a child object, so Qt deletes it together with this one. It has to exist
// before load() runs, which already asks it for a preview.
CapturePreferences::CapturePreferences(SettingsStore& defaults,
                                       std::shared_ptr<const BackgroundImageStorage> imageStorage,
                                       QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      assetStore_(new BackgroundAssetStore(std::move(imageStorage), this)) {
    load();
}

CapturePreferences::~CapturePreferences() = default;

void CapturePreferences::load() {
    // Reading alone writes nothing back: defaults and clamped values stay in
    // memory until the setting is next assigned.
    const bool controlOptionPreset = defaults_.contains(key(kLegacyShortcutPresetKey)) &&
                                     defaults_.integerValue(key(kLegacyShortcutPresetKey)) == 1;
    // The older preset only changes the fallback of these three shortcuts. A shortcut stored under
    // its own key, or one stored as cleared, still wins over it.
    const HotKeyShortcut presetWindow =
        controlOptionPreset ? HotKeyShortcut{18, 0x1800} : defaultWindowShortcut();
    const HotKeyShortcut presetRegion =
        controlOptionPreset ? HotKeyShortcut{19, 0x1800} : defaultRegionShortcut();
    const HotKeyShortcut presetQuickBar =
        controlOptionPreset ? HotKeyShortcut{20, 0x1800} : defaultQuickBarShortcut();

    windowShortcut_ = loadShortcut(defaults_, kWindowShortcutKey, presetWindow);
    regionShortcut_ = loadShortcut(defaults_, kRegionShortcutKey, presetRegion);
    repeatRegionShortcut_ =
        loadShortcut(defaults_, kRepeatRegionShortcutKey, defaultRepeatRegionShortcut());
    quickBarShortcut_ = loadShortcut(defaults_, kQuickBarShortcutKey, presetQuickBar);
    galleryShortcut_ = loadShortcut(defaults_, kGalleryShortcutKey, defaultGalleryShortcut());
    scrollShortcut_ = loadShortcut(defaults_, kScrollShortcutKey, defaultScrollShortcut());

    lastRegionRect_ = readLastRegion(defaults_);
    theme_ = readEnum(defaults_, kThemeKey, AppTheme::automatic);
    style_ = readEnum(defaults_, kStyleKey, BackgroundStyle::none);
    gradient_ = readEnum(defaults_, kGradientKey, GradientPreset::sunset);
    padding_ = readClamped(defaults_, kPaddingKey, kMaxPadding, 64);
    cornerRadius_ = readClamped(defaults_, kCornerRadiusKey, kMaxCornerRadius, 12);
    color_ = readColor(defaults_);
    autoCloseAfterCopy_ = readBool(defaults_, kAutoCloseAfterCopyKey, true);
    includeWindowShadow_ = readBool(defaults_, kIncludeWindowShadowKey, true);
    useRealBackdropFusion_ = readBool(defaults_, kUseRealBackdropFusionKey, false);
    // The text is kept as stored, even when it is empty or starts with a tilde;
    // resolvedSaveDirectory() interprets it on use.
    saveDirectoryPath_ =
        defaults_.stringValue(key(kSaveDirectoryPathKey)).value_or(defaultSaveDirectory());
    saveFormat_ = readEnum(defaults_, kSaveFormatKey, SaveImageFormat::png);
    scrollingSpeed_ = readEnum(defaults_, kScrollingSpeedKey, ScrollingCaptureSpeed::normal);
    afterCaptureShowPreview_ = readBool(defaults_, kAfterCaptureShowPreviewKey, true);
    afterCaptureCopy_ = readBool(defaults_, kAfterCaptureCopyKey, false);
    afterCaptureSave_ = readBool(defaults_, kAfterCaptureSaveKey, false);
    enableSmartSelection_ = readBool(defaults_, kEnableSmartSelectionKey, false);
    enableAgentCLI_ = readBool(defaults_, kEnableAgentCLIKey, true);

    // A capture always ends in at least one of preview, copy and save.
    if (!afterCaptureShowPreview_ && !afterCaptureCopy_ && !afterCaptureSave_) {
        // Goes through the setter, so the corrected choice is stored as well as held in memory.
        setAfterCaptureShowPreview(true);
    }

    // The list is decoded element by element; while some stored element did
    // not decode, the stored data is left as it is until the user edits the
    // list, so one damaged entry cannot wipe the others.
    const std::optional<QByteArray> listData = defaults_.dataValue(key(kBackgroundImagesKey));
    backgroundimages::DecodedList decoded;
    if (listData) {
        decoded = backgroundimages::decodeList(*listData);
    }
    // True only when there was data and part of it did not decode. It must be set before
    // assignBackgroundImages() below, which consults it to decide whether to write.
    keepStoredBackgroundList_ = listData && !decoded.complete;
    QList<BackgroundImageItem> list = decoded.items;
    // Keeps the first entries. If the stored list decoded completely, the shortened one replaces
    // it in the store right away.
    if (list.size() > kMaxBackgroundImages) {
        list.resize(kMaxBackgroundImages);
    }
    // This writes during loading: a complete or absent list is encoded back to the store at once,
    // and only a partly decoded one is left alone.
    assignBackgroundImages(list);

    std::optional<QUuid> selected;
    if (const auto text = defaults_.stringValue(key(kSelectedImageIDKey))) {
        selected = backgroundimages::parseId(*text);
    }
    // An ID that is missing, unreadable or no longer in the list is replaced by the first
    // picture's ID, or by none when the list is empty. The outcome is stored through the setter.
    const bool known = selected && std::any_of(list.cbegin(), list.cend(), [&](const auto& item) {
                           return item.id == *selected;
                       });
    if (!known) {
        selected = list.isEmpty() ? std::nullopt : std::optional<QUuid>(list.first().id);
    }
    setSelectedImageID(selected);

    connect(assetStore_, &BackgroundAssetStore::thumbnailsChanged, this,
            &CapturePreferences::backgroundAssetsChanged);
    connect(assetStore_, &BackgroundAssetStore::previewImageChanged, this,
            &CapturePreferences::backgroundAssetsChanged);

    if (style_ == BackgroundStyle::image) {
        assetStore_->updatePreview(selectedBackgroundItem(), true);
    }

    // The list is handed over as a snapshot, so that maintenance can later tell whether it was
    // changed in the meantime.
    startMaintenance(list, defaults_.stringValue(key(kLegacyImagePathKey)).value_or(QString()));
}

// Checks the stored pictures or, with an empty list, takes over the older single image. The
// promise is shared because the nested callbacks are copied and QPromise cannot be. Each branch
// has to finish it: imports wait for this future and would otherwise never start.
void CapturePreferences::startMaintenance(QList<BackgroundImageItem> initialList,
                                          QString legacyPath) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    maintenanceTask_ = promise->future();

    // A zero delay puts the work off until the event loop runs. The future is already in
    // maintenanceTask_ by then, so an import requested earlier still waits for it. With this
    // object as context, the timer does not fire after its destruction.
    QTimer::singleShot(0, this, [this, promise, initialList, legacyPath] {
        if (!initialList.isEmpty()) {
            // The older image path is left for a later start.
            futures::onFinished(
                this, assetStore_->pruneMissingItems(initialList),
                [this, promise, initialList](QList<BackgroundImageItem> pruned) {
                    // The result is applied only if something was dropped and the list still
                    // equals the snapshot. Had the user cut A, B down to A while the check ran,
                    // the outdated answer would be ignored.
                    if (pruned != initialList && backgroundImages_ == initialList) {
                        // Uses the internal writer rather than setBackgroundImages(), which would
                        // clear the flag that protects a partly decoded stored list.
                        assignBackgroundImages(pruned);
                        const bool stillThere =
                            selectedImageID_ &&
                            std::any_of(pruned.cbegin(), pruned.cend(), [&](const auto& item) {
                                return item.id == *selectedImageID_;
                            });
                        // A selection that survived the check is left alone; one that was dropped
                        // moves to the first remaining picture, or to none.
                        if (selectedImageID_ && !stillThere) {
                            setSelectedImageID(pruned.isEmpty()
                                                   ? std::nullopt
                                                   : std::optional<QUuid>(pruned.first().id));
                        }
                    }
                    promise->finish();
                });
        } else if (!legacyPath.isEmpty()) {
            futures::onFinished(this, assetStore_->migrateLegacyImage(legacyPath),
                                [this, promise](std::optional<BackgroundImageItem> item) {
                                    // Removed whatever the outcome, so a migration that yields no
                                    // picture is not tried again at the next start.
                                    defaults_.remove(key(kLegacyImagePathKey));
                                    // The list may have been filled while the migration ran; then
                                    // the older image is not added to it.
                                    if (item && backgroundImages_.isEmpty()) {
                                        assignBackgroundImages({*item});
                                        setSelectedImageID(item->id);
                                    }
                                    promise->finish();
                                });
        } else {
            promise->finish();
        }
    });
}

// --- Writers --------------------------------------------------------------

void CapturePreferences::setTheme(AppTheme value) {
    theme_ = value;
    Q_EMIT themeChanged();
    defaults_.setValue(key(kThemeKey), rawValue(value));
}

// Shared by the shortcut setters. The signal is emitted even for an equal value, but the store is
// written only on a change, so a default that is assigned again does not become a stored entry.
void CapturePreferences::setShortcut(std::optional<HotKeyShortcut>& member,
                                     std::optional<HotKeyShortcut> value, const char* k,
                                     void (CapturePreferences::*changed)()) {
    // Copied first, because member is a reference to the field that the next line overwrites.
    const std::optional<HotKeyShortcut> old = member;
    member = value;
    Q_EMIT(this->*changed)();
    if (old != value) {
        saveShortcut(defaults_, value, k);
    }
}

void CapturePreferences::setWindowShortcut(std::optional<HotKeyShortcut> value) {
    setShortcut(windowShortcut_, value, kWindowShortcutKey,
                &CapturePreferences::windowShortcutChanged);
}

void CapturePreferences::setRegionShortcut(std::optional<HotKeyShortcut> value) {
    setShortcut(regionShortcut_, value, kRegionShortcutKey,
                &CapturePreferences::regionShortcutChanged);
}

void CapturePreferences::setRepeatRegionShortcut(std::optional<HotKeyShortcut> value) {
    setShortcut(repeatRegionShortcut_, value, kRepeatRegionShortcutKey,
                &CapturePreferences::repeatRegionShortcutChanged);
}

void CapturePreferences::setQuickBarShortcut(std::optional<HotKeyShortcut> value) {
    setShortcut(quickBarShortcut_, value, kQuickBarShortcutKey,
                &CapturePreferences::quickBarShortcutChanged);
}

void CapturePreferences::setGalleryShortcut(std::optional<HotKeyShortcut> value) {
    setShortcut(galleryShortcut_, value, kGalleryShortcutKey,
                &CapturePreferences::galleryShortcutChanged);
}

void CapturePreferences::setScrollShortcut(std::optional<HotKeyShortcut> value) {
    setShortcut(scrollShortcut_, value, kScrollShortcutKey,
                &CapturePreferences::scrollShortcutChanged);
}

void CapturePreferences::setLastRegionRect(std::optional<QRectF> value) {
    if (value) {
        // Makes negative sizes positive: 10,10 with size -6 × 8 becomes 4,10 with size 6 × 8. A
        // rectangle with an unusable number is ignored and the previous one stays.
        value = value->normalized();
        if (!isSaneRect(*value)) {
            return;
        }
    }
    const std::optional<QRectF> old = lastRegionRect_;
    lastRegionRect_ = value;
    Q_EMIT lastRegionRectChanged();
    if (old == value) {
        return;
    }
    // No region is represented by an absent key, which readLastRegion() turns back into nothing.
    if (!value) {
        defaults_.remove(key(kLastRegionRectKey));
        return;
    }
    defaults_.setValue(key(kLastRegionRectKey),
                       QVariantList{value->x(), value->y(), value->width(), value->height()});
}

void CapturePreferences::setStyle(BackgroundStyle value) {
    style_ = value;
    Q_EMIT styleChanged();
    defaults_.setValue(key(kStyleKey), rawValue(value));
    if (value == BackgroundStyle::image) {
        assetStore_->updatePreview(selectedBackgroundItem(), true);
    } else {
        // Leaving the image style drops the preview and the cached full image, so a large picture
        // is not held while it is unused. prepareCaptureOptions() asks for the full image again
        // when it is needed.
        assetStore_->updatePreview(std::nullopt, false);
        assetStore_->releaseFullImageCache();
    }
}

void CapturePreferences::setGradient(GradientPreset value) {
    gradient_ = value;
    Q_EMIT gradientChanged();
    defaults_.setValue(key(kGradientKey), rawValue(value));
}

void CapturePreferences::setClamped(double& member, double value, double maximum, const char* k,
                                    void (CapturePreferences::*changed)()) {
    // NaN, infinities and absurd values are not settings: ignore them rather
    // than clamp them into a plausible-looking one.
    if (!isSane(value)) {
        return;
    }
    member = clampTo(value, maximum);
    Q_EMIT(this->*changed)();
    // Stores the clamped member, not the argument, so memory and store agree.
    defaults_.setValue(key(k), member);
}

void CapturePreferences::setPadding(double value) {
    setClamped(padding_, value, kMaxPadding, kPaddingKey, &CapturePreferences::paddingChanged);
}

void CapturePreferences::setCornerRadius(double value) {
    setClamped(cornerRadius_, value, kMaxCornerRadius, kCornerRadiusKey,
               &CapturePreferences::cornerRadiusChanged);
}

void CapturePreferences::setColor(const Rgb& value) {
    if (!std::isfinite(value.r) || !std::isfinite(value.g) || !std::isfinite(value.b)) {
        return;  // cannot be a colour; the stored one stays
    }
    color_ = value;
    Q_EMIT colorChanged();
    // Only red, green and blue are written; readColor() supplies an alpha of 1 on loading.
    defaults_.setValue(key(kColorKey), QVariantList{value.r, value.g, value.b});
}

// The internal writer: it updates the member and signals in any case, but leaves the store alone
// while the stored list is being kept. Changes not made by the user belong here.
void CapturePreferences::assignBackgroundImages(const QList<BackgroundImageItem>& value) {
    backgroundImages_ = value;
    Q_EMIT backgroundImagesChanged();
    if (!keepStoredBackgroundList_) {
        defaults_.setValue(key(kBackgroundImagesKey), backgroundimages::encodeList(value));
    }
}

// The entry for deliberate edits. Clearing the flag first lets the new list be written, and from
// then on stored elements that did not decode are gone.
void CapturePreferences::setBackgroundImages(const QList<BackgroundImageItem>& value) {
    keepStoredBackgroundList_ = false;
    assignBackgroundImages(value);
}

void CapturePreferences::setSelectedImageID(std::optional<QUuid> value) {
    selectedImageID_ = value;
    Q_EMIT selectedImageIDChanged();
    if (value) {
        defaults_.setValue(key(kSelectedImageIDKey), backgroundimages::idString(*value));
    } else {
        defaults_.remove(key(kSelectedImageIDKey));
    }
    // Needed even when the style is unchanged, since the preview depends on which picture is
    // selected.
    refreshPreview();
}

void CapturePreferences::refreshPreview() {
    assetStore_->updatePreview(selectedBackgroundItem(), style_ == BackgroundStyle::image);
}

// Unlike setShortcut(), this writes an equal value too, so a setting that was only a default
// becomes an explicit entry.
void CapturePreferences::setBool(bool& member, bool value, const char* k,
                                 void (CapturePreferences::*changed)()) {
    member = value;
    Q_EMIT(this->*changed)();
    defaults_.setValue(key(k), value);
}

void CapturePreferences::setAutoCloseAfterCopy(bool value) {
    setBool(autoCloseAfterCopy_, value, kAutoCloseAfterCopyKey,
            &CapturePreferences::autoCloseAfterCopyChanged);
}

void CapturePreferences::setIncludeWindowShadow(bool value) {
    setBool(includeWindowShadow_, value, kIncludeWindowShadowKey,
            &CapturePreferences::includeWindowShadowChanged);
}

void CapturePreferences::setUseRealBackdropFusion(bool value) {
    setBool(useRealBackdropFusion_, value, kUseRealBackdropFusionKey,
            &CapturePreferences::useRealBackdropFusionChanged);
}

void CapturePreferences::setSaveDirectoryPath(const QString& value) {
    saveDirectoryPath_ = value;
    Q_EMIT saveDirectoryPathChanged();
    defaults_.setValue(key(kSaveDirectoryPathKey), value);
}

void CapturePreferences::setSaveFormat(SaveImageFormat value) {
    saveFormat_ = value;
    Q_EMIT saveFormatChanged();
    defaults_.setValue(key(kSaveFormatKey), rawValue(value));
}

void CapturePreferences::setScrollingSpeed(ScrollingCaptureSpeed value) {
    scrollingSpeed_ = value;
    Q_EMIT scrollingSpeedChanged();
    defaults_.setValue(key(kScrollingSpeedKey), rawValue(value));
}

void CapturePreferences::setAfterCaptureShowPreview(bool value) {
    setBool(afterCaptureShowPreview_, value, kAfterCaptureShowPreviewKey,
            &CapturePreferences::afterCaptureShowPreviewChanged);
}

void CapturePreferences::setAfterCaptureCopy(bool value) {
    setBool(afterCaptureCopy_, value, kAfterCaptureCopyKey,
            &CapturePreferences::afterCaptureCopyChanged);
}

void CapturePreferences::setAfterCaptureSave(bool value) {
    setBool(afterCaptureSave_, value, kAfterCaptureSaveKey,
            &CapturePreferences::afterCaptureSaveChanged);
}

void CapturePreferences::setEnableSmartSelection(bool value) {
    setBool(enableSmartSelection_, value, kEnableSmartSelectionKey,
            &CapturePreferences::enableSmartSelectionChanged);
}

void CapturePreferences::setEnableAgentCLI(bool value) {
    setBool(enableAgentCLI_, value, kEnableAgentCLIKey, &CapturePreferences::enableAgentCLIChanged);
}

// --- Derived values and operations ----------------------------------------

QFuture<BackgroundOptions> CapturePreferences::prepareCaptureOptions(bool forceNoBackground) {
    // The override applies to this call alone; the chosen style stays as it is.
    const BackgroundStyle style = forceNoBackground ? BackgroundStyle::none : style_;
    // The style is fixed at the time of the call, but colour, gradient, padding, radius and fusion
    // are read when this runs. If the picture takes a while to prepare, changes made meanwhile are
    // included.
    const auto build = [this, style](std::optional<PreparedBackgroundImage> picture) {
        BackgroundOptions options;
        options.style = style;
        options.color = color_;
        options.gradient = gradient_;
        if (picture) {
            options.image = picture->image;
            options.compositionImage = picture->image;
        }
        options.padding = padding_;
        options.cornerRadius = cornerRadius_;
        options.shadowStrength = 1.0;
        options.useRealBackdropFusion = useRealBackdropFusion_;
        return options;
    };
    // Only an image style with a picture to load has to wait. With an empty list the options are
    // ready at once, still with the image style but without a picture.
    if (style == BackgroundStyle::image) {
        if (const auto item = selectedBackgroundItem()) {
            return futures::then(this, assetStore_->prepareFullImage(*item), build);
        }
    }
    return QtFuture::makeReadyFuture(build(std::nullopt));
}

void CapturePreferences::recordLastRegionRect(const QRectF& rect) {
    const QRectF r = rect.normalized();
    const double width = std::round(r.width());
    const double height = std::round(r.height());
    // Tested after rounding, so a width of 3.6 counts as 4 and passes while 3.4 counts as 3 and
    // does not. An infinite size gets through here and is stopped by isSaneRect() below.
    if (!(width >= 4 && height >= 4)) {
        return;  // too small, or not a number
    }
    const QRectF rounded(std::round(r.x()), std::round(r.y()), width, height);
    if (!isSaneRect(rounded)) {
        return;
    }
    setLastRegionRect(rounded);
}

std::optional<QString> CapturePreferences::lastRegionSizeLabel() const {
    // The size is tested again because setLastRegionRect() also accepts smaller rectangles. A
    // region 800.4 wide and 600 high is labelled 800 × 600.
    if (!lastRegionRect_ || !(lastRegionRect_->width() >= 4 && lastRegionRect_->height() >= 4)) {
        return std::nullopt;
    }
    return QString::number(std::llround(lastRegionRect_->width())) + QStringLiteral(" × ") +
           QString::number(std::llround(lastRegionRect_->height()));
}

QString CapturePreferences::resolvedSaveDirectory() const {
    QString path = saveDirectoryPath_;
    // Only a lone tilde or one followed by a slash means the home folder. Cutting off one
    // character keeps the slash, so ~/Shots becomes the home folder plus /Shots. A form like ~name
    // is not expanded and, being relative, ends in the default folder.
    if (path == QStringLiteral("~") || path.startsWith(QStringLiteral("~/"))) {
        path = places::homeDirectory() + path.mid(1);
    }
    // A relative path would depend on the working folder of the moment.
    if (path.trimmed().isEmpty() || !QDir::isAbsolutePath(path)) {
        return defaultSaveDirectory();
    }
    return QDir::cleanPath(path);
}

QString CapturePreferences::defaultSaveDirectory() {
    return places::downloadsDirectory() + QStringLiteral("/Klipta");
}

QString CapturePreferences::resolvedAgentSaveDirectory() const {
    // Built on the resolved folder, so it follows the same tilde expansion and fallback.
    return agentSaveDirectory(resolvedSaveDirectory());
}

QString CapturePreferences::agentSaveDirectory(const QString& saveDirectory) {
    return saveDirectory + QStringLiteral("/agents");
}

// Runs through the setters, so each shortcut signals but only those that differ are written. Where
// the older preset supplied a differing value, the default is now stored and wins over that preset
// at the next load.
void CapturePreferences::resetShortcutsToDefault() {
    setWindowShortcut(defaultWindowShortcut());
    setRegionShortcut(defaultRegionShortcut());
    setRepeatRegionShortcut(defaultRepeatRegionShortcut());
    setQuickBarShortcut(defaultQuickBarShortcut());
    setGalleryShortcut(defaultGalleryShortcut());
    setScrollShortcut(defaultScrollShortcut());
}

std::optional<BackgroundImageItem> CapturePreferences::selectedBackgroundItem() const {
    if (selectedImageID_) {
        for (const BackgroundImageItem& item : backgroundImages_) {
            if (item.id == *selectedImageID_) {
                return item;
            }
        }
    }
    // With no selection, or an ID that is not in the list, the first picture stands in. Nothing is
    // returned only for an empty list.
    if (backgroundImages_.isEmpty()) {
        return std::nullopt;
    }
    return backgroundImages_.first();
}

QImage CapturePreferences::cachedBackgroundImage() const {
    return style_ == BackgroundStyle::image ? assetStore_->previewImage() : QImage();
}

void CapturePreferences::selectBackgroundImage(QUuid id) {
    const bool known = std::any_of(backgroundImages_.cbegin(), backgroundImages_.cend(),
                                   [&](const auto& item) { return item.id == id; });
    if (!known) {
        return;
    }
    // The ID comes before the style: the other way round, switching to the image style would first
    // request a preview of the previously selected picture.
    setSelectedImageID(id);
    setStyle(BackgroundStyle::image);
}

// Returns a future at once and queues the work behind the previous import and the start-up
// maintenance. The future carries the summary, and by the time it finishes the list and the
// selection have been updated.
QFuture<BackgroundImageImportSummary> CapturePreferences::addBackgroundImages(
    const QStringList& paths, bool selectFirstAdded) {
    // Both futures are copied now, because the import slot is overwritten below and the chain has
    // to wait for the earlier task, not for itself.
    const QFuture<BackgroundImageImportSummary> previous = backgroundImportTask_;
    const QFuture<void> maintenance = maintenanceTask_;
    const QUuid importID = QUuid::createUuid();

    auto promise = std::make_shared<QPromise<BackgroundImageImportSummary>>();
    promise->start();
    const QFuture<BackgroundImageImportSummary> task = promise->future();

    // The list size is read when the import starts, not when it is queued. With 3 pictures and two
    // queued imports of 2 each, the second one passes 5 and so respects the limit.
    const auto runImport = [this, paths, selectFirstAdded, promise] {
        futures::onFinished(
            this,
            assetStore_->importImages(paths, static_cast<int>(backgroundImages_.size()),
                                      kMaxBackgroundImages),
            [this, selectFirstAdded, promise](BackgroundImageImportResult result) {
                if (!result.added.isEmpty()) {
                    // Appends to the list as it is on completion, so edits made during the import
                    // survive. The list is set before the selection, whose preview needs the new
                    // item.
                    setBackgroundImages(backgroundImages_ + result.added);
                    if (selectFirstAdded || !selectedImageID_) {
                        setSelectedImageID(result.added.first().id);
                    }
                }
                // Done even when nothing was added, so the caller gets its summary and the next
                // queued import can start.
                promise->addResult(result.summary);
                promise->finish();
            });
    };
    // One import after the other, and none before the start-up maintenance.
    whenDone(this, previous,
             [this, maintenance, runImport] { whenDone(this, maintenance, runImport); });

    // Slot and ID are set before the whenDone() below, which may call back at once and must find
    // its own ID there to clear them.
    backgroundImportTask_ = task;
    backgroundImportID_ = importID;
    whenDone(this, task, [this, importID] {
        // Only the latest import clears the slot. If a second one was queued meanwhile, the first
        // finds another ID and leaves the slot alone, so a third still waits for the second.
        if (backgroundImportID_ == importID) {
            backgroundImportTask_ = {};
            backgroundImportID_.reset();
        }
    });
    return task;
}

void CapturePreferences::removeBackgroundImage(QUuid id) {
    const auto it = std::find_if(backgroundImages_.cbegin(), backgroundImages_.cend(),
                                 [&](const auto& item) { return item.id == id; });
    if (it == backgroundImages_.cend()) {
        return;
    }
    // Copied because the iterator points into the list that is about to be replaced, while the
    // item is still needed to remove its asset.
    const BackgroundImageItem removed = *it;
    QList<BackgroundImageItem> shorter = backgroundImages_;
    shorter.removeAt(it - backgroundImages_.cbegin());
    // The list is shortened and stored before the asset is removed, so the stored list does not
    // name a picture that is already deleted.
    setBackgroundImages(shorter);
    assetStore_->removeAsset(removed);
    // Another selection is kept. Otherwise the first remaining picture takes over, or none.
    if (selectedImageID_ == id) {
        setSelectedImageID(shorter.isEmpty() ? std::nullopt
                                             : std::optional<QUuid>(shorter.first().id));
    }
}

void CapturePreferences::moveBackgroundImage(QUuid from, QUuid to) {
    if (from == to) {
        return;
    }
    const auto indexOf = [this](const QUuid& id) -> qsizetype {
        for (qsizetype i = 0; i < backgroundImages_.size(); ++i) {
            if (backgroundImages_[i].id == id) {
                return i;
            }
        }
        return -1;
    };
    const qsizetype fromIndex = indexOf(from);
    const qsizetype toIndex = indexOf(to);
    if (fromIndex < 0 || toIndex < 0) {
        return;
    }
    // One assignment: the stored list never lacks the moved item, even for
    // a moment (a kill between two writes would lose it).
    QList<BackgroundImageItem> list = backgroundImages_;
    // The target index was taken before the removal and is used unchanged, so the item lands where
    // the target was. In A, B, C, moving A to C gives B, C, A, and moving C to A gives C, A, B.
    const BackgroundImageItem moved = list.takeAt(fromIndex);
    list.insert(toIndex, moved);
    setBackgroundImages(list);
}

QString CapturePreferences::activeBackgroundSummary() const {
    switch (style_) {
        case BackgroundStyle::none:
            return QStringLiteral("无背景");
        case BackgroundStyle::solid:
            return QStringLiteral("纯色");
        case BackgroundStyle::gradient:
            return rawValue(gradient_);
        case BackgroundStyle::image:
            // The image case needs a lookup and is finished after the switch.
            break;
    }
    const std::optional<BackgroundImageItem> item = selectedBackgroundItem();
    // Since selectedBackgroundItem() falls back to the first picture, this text appears only when
    // the list is empty.
    if (!item) {
        return QStringLiteral("图片(未选)");
    }
    // The number is the position in the list counted from 1, so it changes when pictures are
    // reordered; the third picture reads 图片 3.
    return QStringLiteral("图片 ") + QString::number(backgroundImages_.indexOf(*item) + 1);
}

}  // namespace klipta
