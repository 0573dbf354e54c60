#pragma once

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include "core/CaptureTypes.h"
#include "settings/SettingsPage.h"

class QLabel;
class QSlider;

namespace klipta {

class BackgroundImageLibraryEditor;
class CapturePreferences;
class SettingsForm;
class BackgroundLivePreview;
class GlassButton;
class SegmentedPicker;
class SettingsSwitch;

namespace appearancesettings {

// Which rows of "背景样式" are present for a style, in order: type control,
// window shadow, colour, gradient, image library, glass fusion, padding,
// corner radius.
QList<bool> presentRows(BackgroundStyle style);
// Whether the warning about glass fusion without the accessibility grant
// shows.
bool showsFusionWarning(BackgroundStyle style, bool fusion, bool accessibilityGranted);
// "64 pt" and "64 点": the whole-number part of a value.
QString valueText(double value);
QString accessibleValueText(double value);

}  // namespace appearancesettings

// A round swatch of a preset solid colour.
class SolidColorSwatch : public QAbstractButton {
    Q_OBJECT

public:
    SolidColorSwatch(SolidColorPreset preset, QWidget* parent = nullptr);
    SolidColorPreset preset() const { return preset_; }
    bool isSelectedSwatch() const { return selected_; }
    void setSelectedSwatch(bool selected);
    QSize sizeHint() const override { return QSize(26, 26); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SolidColorPreset preset_;
    bool selected_ = false;
};

// A gradient cell with its title below; the four share the row's width.
class GradientSwatch : public QAbstractButton {
    Q_OBJECT

public:
    GradientSwatch(GradientPreset preset, QWidget* parent = nullptr);
    GradientPreset preset() const { return preset_; }
    bool isSelectedSwatch() const { return selected_; }
    void setSelectedSwatch(bool selected);
    QSize sizeHint() const override { return QSize(60, 35 + 4 + 14); }
    QSize minimumSizeHint() const override { return QSize(40, 35 + 4 + 14); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    GradientPreset preset_;
    bool selected_ = false;
};

// The "背景与外观" page: the live preview, the background type and the
// rows it calls for, and a warning while glass fusion lacks the
// accessibility grant.
class AppearanceSettingsPage : public QWidget {
    Q_OBJECT

public:
    explicit AppearanceSettingsPage(SettingsPageContext& context, QWidget* parent = nullptr);

    BackgroundLivePreview* preview() const { return preview_; }
    SegmentedPicker* typePicker() const { return type_; }
    // The rows of "背景样式" in order (see presentRows()).
    QList<QWidget*> styleRows() const { return rows_; }
    SettingsSwitch* shadowSwitch() const { return shadow_; }
    SettingsSwitch* fusionSwitch() const { return fusion_; }
    QList<SolidColorSwatch*> solidSwatches() const { return solid_; }
    QAbstractButton* colorWell() const { return well_; }
    QList<GradientSwatch*> gradientSwatches() const { return gradients_; }
    BackgroundImageLibraryEditor* library() const { return library_; }
    QSlider* paddingSlider() const { return padding_; }
    QSlider* cornerRadiusSlider() const { return radius_; }
    QLabel* paddingValue() const { return paddingValue_; }
    QLabel* cornerRadiusValue() const { return radiusValue_; }
    QWidget* warningSection() const { return warning_; }
    GlassButton* warningButton() const { return warningButton_; }

    void sync();

private:
    void addPreviewSection(SettingsForm& form);
    void addStyleSection(SettingsForm& form);
    QWidget* makeColorRow();
    QWidget* makeGradientRow();
    // A titled slider over 0…maximum in steps of `step`, writing through
    // `set`; `slider` and `value` receive its slider and value label.
    QWidget* makeSliderRow(const QString& label, double maximum, double step,
                           void (CapturePreferences::*set)(double), QSlider*& slider,
                           QLabel*& value);
    void addWarningSection(SettingsForm& form);
    void followPreferences();

    SettingsPageContext& context_;
    BackgroundLivePreview* preview_;
    SegmentedPicker* type_;
    QList<QWidget*> rows_;
    SettingsSwitch* shadow_;
    SettingsSwitch* fusion_;
    QList<SolidColorSwatch*> solid_;
    QAbstractButton* well_;
    QList<GradientSwatch*> gradients_;
    BackgroundImageLibraryEditor* library_;
    QSlider* padding_;
    QSlider* radius_;
    QLabel* paddingValue_;
    QLabel* radiusValue_;
    QWidget* warning_;
    GlassButton* warningButton_;
    // The sync under way follows a change that animates the rows.
    bool animating_ = false;
};

}  // namespace klipta
