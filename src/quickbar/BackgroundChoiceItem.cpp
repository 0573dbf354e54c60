/*
 * Translates between the quick bar's background choices and the stored settings. allItems() lists
 * the fixed presets and the user's pictures, currentSelection() reads the settings into one item,
 * and apply() writes an item back. Equality looks at the kind and its payload, and id() spells the
 * same pair as text, which the hash is taken from.
 */
#include "quickbar/BackgroundChoiceItem.h"

#include <QHashFunctions>

#include "core/CapturePreferences.h"

namespace klipta {

BackgroundChoiceItem BackgroundChoiceItem::gradient(GradientPreset preset) {
    // The factories set only the payload of their own kind and leave the others at their defaults,
    // which therefore carry no meaning and are left out of equality and id().
    BackgroundChoiceItem item(Kind::gradient);
    item.gradient_ = preset;
    return item;
}

BackgroundChoiceItem BackgroundChoiceItem::solidPreset(SolidColorPreset preset) {
    BackgroundChoiceItem item(Kind::solidPreset);
    item.solid_ = preset;
    return item;
}

BackgroundChoiceItem BackgroundChoiceItem::image(const QUuid& id) {
    BackgroundChoiceItem item(Kind::image);
    item.imageID_ = id;
    return item;
}

BackgroundChoiceItem BackgroundChoiceItem::none() {
    return BackgroundChoiceItem(Kind::none);
}

QString BackgroundChoiceItem::id() const {
    switch (kind_) {
        case Kind::gradient:
            return QStringLiteral("bg.grad.") + rawValue(gradient_);
        case Kind::solidPreset:
            return QStringLiteral("bg.solid.") + rawValue(solid_);
        case Kind::image:
            return QStringLiteral("bg.img.") + imageID_.toString(QUuid::WithoutBraces).toUpper();
        case Kind::none:
            break;
    }
    return QStringLiteral("bg.none");
}

QList<BackgroundChoiceItem> BackgroundChoiceItem::allItems(const CapturePreferences& preferences) {
    QList<BackgroundChoiceItem> items{none()};
    for (const auto& c : RawValues<SolidColorPreset>::cases) {
        items.append(solidPreset(c.value));
    }
    for (const auto& c : RawValues<GradientPreset>::cases) {
        items.append(gradient(c.value));
    }
    for (const BackgroundImageItem& picture : preferences.backgroundImages()) {
        items.append(image(picture.id));
    }
    return items;
}

std::optional<BackgroundChoiceItem> BackgroundChoiceItem::currentSelection(
    const CapturePreferences& preferences) {
    switch (preferences.style()) {
        case BackgroundStyle::none:
            return none();
        case BackgroundStyle::solid:
            // The settings hold a colour and not the preset it came from, so the preset has to be
            // found again by its colour.
            if (const auto preset = matchingSolidColorPreset(preferences.color())) {
                return solidPreset(*preset);
            }
            return std::nullopt;
        case BackgroundStyle::gradient:
            return gradient(preferences.gradient());
        case BackgroundStyle::image:
            if (const auto picture = preferences.selectedBackgroundItem()) {
                return image(picture->id);
            }
            // The image style with no picture selected counts as no background, so a card is still
            // marked, unlike with an unmatched colour.
            return none();
    }
    return std::nullopt;
}

void BackgroundChoiceItem::apply(CapturePreferences& preferences) const {
    switch (kind_) {
        case Kind::none:
            preferences.setStyle(BackgroundStyle::none);
            break;
        case Kind::gradient:
            // The value goes in before the style, so that the gradient style is never switched on
            // with the previous gradient still in place.
            preferences.setGradient(gradient_);
            preferences.setStyle(BackgroundStyle::gradient);
            break;
        case Kind::solidPreset:
            preferences.setColor(color(solid_));
            preferences.setStyle(BackgroundStyle::solid);
            break;
        case Kind::image:
            // No setStyle() here, unlike the other kinds: a picture that has left the library must
            // leave the style as it was too.
            preferences.selectBackgroundImage(imageID_);
            break;
    }
}

bool operator==(const BackgroundChoiceItem& a, const BackgroundChoiceItem& b) {
    if (a.kind_ != b.kind_) {
        return false;
    }
    // The kinds are equal from here on, so one payload comparison is enough.
    switch (a.kind_) {
        case BackgroundChoiceItem::Kind::gradient:
            return a.gradient_ == b.gradient_;
        case BackgroundChoiceItem::Kind::solidPreset:
            return a.solid_ == b.solid_;
        case BackgroundChoiceItem::Kind::image:
            return a.imageID_ == b.imageID_;
        case BackgroundChoiceItem::Kind::none:
            return true;
    }
    return false;
}

size_t qHash(const BackgroundChoiceItem& item, size_t seed) {
    // Agrees with equality: the kind, then only the payload that kind has.
    return qHash(item.id(), seed);
}

}  // namespace klipta
