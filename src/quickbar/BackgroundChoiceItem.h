#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QUuid>

#include "core/CaptureTypes.h"

namespace klipta {

class CapturePreferences;

// One background the quick bar offers: no background, a solid colour, a
// gradient or one of the user's pictures. The background drawer shows one
// card per item, in the order of allItems(), and pointer and keyboard both
// choose through apply().
class BackgroundChoiceItem {
public:
    enum class Kind { gradient, solidPreset, image, none };

    static BackgroundChoiceItem gradient(GradientPreset preset);
    static BackgroundChoiceItem solidPreset(SolidColorPreset preset);
    static BackgroundChoiceItem image(const QUuid& id);
    static BackgroundChoiceItem none();

    Kind kind() const { return kind_; }
    // The payload of the kind; meaningless for the other kinds.
    GradientPreset gradientPreset() const { return gradient_; }
    SolidColorPreset solidColorPreset() const { return solid_; }
    const QUuid& imageID() const { return imageID_; }

    // Unique among all items: "bg.none", "bg.solid.纯黑", "bg.grad.海湾",
    // "bg.img.<UUID in capitals>".
    QString id() const;

    // No background, the four colours, the four gradients, then the user's
    // pictures in library order.
    static QList<BackgroundChoiceItem> allItems(const CapturePreferences& preferences);
    // The item the settings select; none for a solid colour that matches no
    // preset (which differs from the item none()).
    static std::optional<BackgroundChoiceItem> currentSelection(
        const CapturePreferences& preferences);
    // Writes the item's background into the settings; never the padding,
    // corner radius or backdrop switch. A picture no longer in the library
    // changes nothing.
    void apply(CapturePreferences& preferences) const;

    friend bool operator==(const BackgroundChoiceItem& a, const BackgroundChoiceItem& b);

private:
    explicit BackgroundChoiceItem(Kind kind) : kind_(kind) {}

    Kind kind_;
    GradientPreset gradient_ = GradientPreset::sunset;
    SolidColorPreset solid_ = SolidColorPreset::black;
    QUuid imageID_;
};

size_t qHash(const BackgroundChoiceItem& item, size_t seed = 0);

}  // namespace klipta
