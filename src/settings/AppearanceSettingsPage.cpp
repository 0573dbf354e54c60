/*
 * Builds the background appearance page and keeps its controls in step with the capture
 * preferences. Data runs in a circle: a control writes a preference, the preference's change
 * signal calls sync(), and sync() redraws the controls from the stored values, so the controls
 * wired here do not update their neighbours themselves. sync() also decides which rows and whether
 * the permission warning are visible, through the pure functions in appearancesettings. The
 * sections have to be built before the first sync(), which uses their widgets unchecked. The two
 * swatch classes and the colour well paint themselves and hold only what they need to show.
 */
#include "settings/AppearanceSettingsPage.h"

#include <cmath>

#include <QColorDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "core/CapturePreferences.h"
#include "core/PermissionManager.h"
#include "core/StoredEnum.h"
#include "settings/BackgroundImageLibraryEditor.h"
#include "settings/BackgroundLivePreview.h"
#include "settings/FormTransition.h"
#include "settings/SettingsForm.h"
#include "settings/SettingsViewState.h"
#include "ui/ColorTokens.h"
#include "ui/GlassButton.h"
#include "ui/GlassPanel.h"
#include "ui/StatusMessageLabel.h"
#include "ui/SymbolImage.h"
#include "ui/Typography.h"

namespace klipta {

namespace appearancesettings {

// One flag for each row of the style section, in the order addStyleSection appends them; sync()
// pairs the two lists by index, so a row added or moved there needs the same change here. For
// solid the result is true, false, true, false, false, true, true, true: type, colour, fusion,
// padding and radius.
QList<bool> presentRows(BackgroundStyle style) {
    const bool none = style == BackgroundStyle::none;
    return {true,
            none,
            style == BackgroundStyle::solid,
            style == BackgroundStyle::gradient,
            style == BackgroundStyle::image,
            !none,
            !none,
            !none};
}

// The permission matters only while fusion would take effect, so with the style none the warning
// stays away even if fusion is switched on.
bool showsFusionWarning(BackgroundStyle style, bool fusion, bool accessibilityGranted) {
    return style != BackgroundStyle::none && fusion && !accessibilityGranted;
}

// Cuts the fraction off instead of rounding, so 12.5 reads "12 pt".
QString valueText(double value) {
    return QStringLiteral("%1 pt").arg(static_cast<qlonglong>(std::trunc(value)));
}

// The same number as valueText, with the unit written as a word; sync() sets it as the slider's
// accessible description.
QString accessibleValueText(double value) {
    return QStringLiteral("%1 点").arg(static_cast<qlonglong>(std::trunc(value)));
}

}  // namespace appearancesettings

namespace {

// Takes only the three colour channels, so the result is opaque whatever else the value holds.
QColor toColor(const Rgb& c) {
    return QColor::fromRgbF(c.r, c.g, c.b);
}

// Draws a 14 by 14 selection mark around the centre, in three layers from the bottom up: a faint
// 12-wide disc moved half a unit down as a shadow, a 10-wide white disc, and the tick symbol. The
// white disc has to come before the symbol, so that whatever the symbol leaves open shows white
// and not the swatch's colour.
void paintBadge(QPainter& painter, const QPointF& center) {
    const QRectF badge(center - QPointF(7, 7), QSizeF(14, 14));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 36));
    painter.drawEllipse(badge.translated(0, 0.5).adjusted(1, 1, -1, -1));
    painter.setBrush(Qt::white);
    painter.drawEllipse(badge.adjusted(2, 2, -2, -2));
    symbols::paint(painter, badge, "checkmark.circle.fill"_sym, AppAccent::primary());
}

// The colour well: the current colour in a bordered plate; a click opens the
// colour picker without opacity.
class ColorWell final : public QAbstractButton {
public:
    explicit ColorWell(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(38, 24);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("颜色"));
    }
    // Written directly by sync(), which must call update() afterwards because a plain field
    // triggers no repaint. It is also the colour the picker starts from.
    QColor color;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a unit in from each side, the one-unit border lies wholly inside the widget; on the
        // widget's edge its outer half would be clipped.
        const QRectF plate = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(AppSurfaceStyle::dividerColor(palette()), 1));
        painter.setBrush(AppSurfaceStyle::controlSubtleFill(palette()));
        painter.drawRoundedRect(plate, 5, 5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // The sample sits 4 in from the plate, leaving a rim of the plate's fill visible around
        // any colour.
        painter.drawRoundedRect(plate.adjusted(4, 4, -4, -4), 3, 3);
        if (hasFocus()) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(AppSurfaceStyle::focusRingColor(), 2));
            painter.drawRoundedRect(plate.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        }
    }
};

QWidget* twoLineSwitchRow(const QString& title, const QString& caption, SettingsSwitch* toggle) {
    // The title is a separate label, so the switch needs the text as its own name for assistive
    // technology; the caption is not part of it.
    toggle->setAccessibleName(title);
    return settingsform::labelledRow(settingsform::titleWithCaption(title, caption), toggle);
}

}  // namespace

// ---------------------------------------------------------------------------
// Swatches

SolidColorSwatch::SolidColorSwatch(SolidColorPreset preset, QWidget* parent)
    : QAbstractButton(parent), preset_(preset) {
    // The painted circle is 18 wide, which leaves 4 on each side for the focus ring drawn outside
    // it.
    setFixedSize(26, 26);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(rawValue(preset));
    setAccessibleName(rawValue(preset));
}

void SolidColorSwatch::setSelectedSwatch(bool selected) {
    selected_ = selected;
    // The selection is otherwise only painted, so it is given as a description too; deselecting
    // must clear the text again.
    setAccessibleDescription(selected ? QStringLiteral("已选中") : QString());
    update();
}

void SolidColorSwatch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF center = QRectF(rect()).center();
    const QRectF circle(center - QPointF(9, 9), QSizeF(18, 18));
    painter.setPen(Qt::NoPen);
    painter.setBrush(toColor(color(preset_)));
    painter.drawEllipse(circle);
    // With focus the ring at the end replaces this hairline. The inset of 0.375 is half the 0.75
    // pen, so the line's outer edge meets the circle's edge without widening it.
    if (!hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(
            QPen(withOpacity(AppSurfaceStyle::primaryForeground(palette()), 0.22), 0.75));
        painter.drawEllipse(circle.adjusted(0.375, 0.375, -0.375, -0.375));
    }
    if (selected_) {
        paintBadge(painter, center);
    }
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(AppSurfaceStyle::focusRingColor(), 2));
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

GradientSwatch::GradientSwatch(GradientPreset preset, QWidget* parent)
    : QAbstractButton(parent), preset_(preset) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(rawValue(preset));
    // The width is left to the row, which shares it out among the swatches, while the height stays
    // at the size hint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void GradientSwatch::setSelectedSwatch(bool selected) {
    selected_ = selected;
    setAccessibleDescription(selected ? QStringLiteral("已选中") : QString());
    update();
}

void GradientSwatch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = AppSurfaceStyle::primaryForeground(palette());
    // The picture takes the top 35 units over the full width; the name starts at 39, so a gap of 4
    // separates them.
    const QRectF cell(0, 0, width(), 35);
    if (selected_) {
        painter.fillPath(glass::roundedShape(cell, 8),
                         AppSurfaceStyle::controlSubtleFill(palette()));
    }
    // The gradient is inset by 2.5, so the fill drawn behind a selected cell shows around it as a
    // frame.
    const QRectF inner = cell.adjusted(2.5, 2.5, -2.5, -2.5);
    QLinearGradient fill(inner.topLeft(), inner.bottomRight());
    // Indexed up to 2 below, so each preset has to supply at least three colours: start, middle
    // and end of the diagonal.
    const auto stops = colors(preset_);
    fill.setColorAt(0, stops[0]);
    fill.setColorAt(0.5, stops[1]);
    fill.setColorAt(1, stops[2]);
    painter.fillPath(glass::roundedShape(inner, 6), fill);
    if (!hasFocus()) {
        painter.setPen(QPen(withOpacity(primary, 0.14), 0.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(glass::roundedShape(inner.adjusted(0.25, 0.25, -0.25, -0.25), 6));
    } else {
        // The focus ring follows the outer cell instead of the gradient, so it runs over the
        // selection frame and replaces the thin outline.
        painter.setPen(QPen(AppSurfaceStyle::focusRingColor(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(glass::roundedShape(cell.adjusted(1, 1, -1, -1), 7));
    }
    if (selected_) {
        // Half the badge is 7, so its edge stays 5 from the cell's right and bottom. In a cell 100
        // wide the centre is at 88, 23 and the badge spans 81 to 95 across.
        paintBadge(painter, QPointF(cell.right() - 5 - 7, cell.bottom() - 5 - 7));
    }
    painter.setPen(selected_ ? primary : AppSurfaceStyle::secondaryForeground(palette()));
    painter.setFont(typography::systemFont(typography::kCaption));
    painter.drawText(QRectF(0, 39, width(), height() - 39), Qt::AlignHCenter | Qt::AlignTop,
                     rawValue(preset_));
}

// ---------------------------------------------------------------------------
// Page

AppearanceSettingsPage::AppearanceSettingsPage(SettingsPageContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new SettingsForm(this);
    layout->addWidget(form);

    addPreviewSection(*form);
    addStyleSection(*form);
    addWarningSection(*form);
    form->finish();
    // Both calls come after the sections, because sync() dereferences the controls, the rows and
    // the warning. The explicit sync() is needed since the signals report later changes only, not
    // the values already stored.
    followPreferences();
    sync();
}

void AppearanceSettingsPage::addPreviewSection(SettingsForm& form) {
    auto* previewRow = new QWidget;
    auto* column = new QVBoxLayout(previewRow);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    preview_ = new BackgroundLivePreview(*context_.inputs.preferences, previewRow);
    column->addWidget(preview_);
    column->addWidget(
        settingsform::caption(QStringLiteral("效果示意，实际外观随截图内容变化"), previewRow));
    SettingsFormSection* previewSection = form.addSection(QString());
    previewSection->addRow(previewRow);
    // These are the widget's own margins and add to the layout's, which were set to zero above.
    previewRow->setContentsMargins(6, 6, 6, 6);
}

// Each row is appended to rows_ as it is created, hidden or not; sync() later shows the ones the
// style needs. The order of the appends is what gives presentRows its meaning. The handlers hold
// the preferences by reference, so these must outlive the page.
void AppearanceSettingsPage::addStyleSection(SettingsForm& form) {
    CapturePreferences& preferences = *context_.inputs.preferences;
    SettingsFormSection* style = form.addSection(QStringLiteral("背景样式"));

    // 1 Type
    QStringList titles;
    // The titles follow allCases, so a segment's index leads back to the same style in the handler
    // below and in sync().
    for (BackgroundStyle s : allCases<BackgroundStyle>()) {
        titles << rawValue(s);
    }
    type_ = new SegmentedPicker(titles);
    auto* typeLabel = new QLabel(QStringLiteral("类型"));
    typeLabel->setFont(typography::systemFont(typography::kBody));
    rows_ << style->addRow(settingsform::labelledRow(typeLabel, type_));
    connect(type_, &SegmentedPicker::activated, this, [&preferences](int index) {
        preferences.setStyle(allCases<BackgroundStyle>()[static_cast<size_t>(index)]);
    });

    // 2 Window shadow
    shadow_ = new SettingsSwitch;
    rows_ << style->addRow(
        twoLineSwitchRow(QStringLiteral("无背景窗口包含阴影"),
                         QStringLiteral("关闭后将裁掉窗口四周的系统投影，适合贴入文档"), shadow_));
    // clicked is not emitted by setChecked(), so showing a stored value in sync() does not write
    // it back.
    connect(shadow_, &QAbstractButton::clicked, this,
            [&preferences](bool on) { preferences.setIncludeWindowShadow(on); });

    // 3 Colour, 4 gradient, 5 image library
    rows_ << style->addRow(makeColorRow());
    rows_ << style->addRow(makeGradientRow());
    library_ = new BackgroundImageLibraryEditor(context_);
    rows_ << style->addRow(library_);

    // 6 Glass fusion
    fusion_ = new SettingsSwitch;
    rows_ << style->addRow(twoLineSwitchRow(
        QStringLiteral("玻璃融合背景（高级）"),
        QStringLiteral("保留窗口的玻璃通透感，需要辅助功能权限；关闭后直接拼贴背景，速度更快。"),
        fusion_));
    connect(fusion_, &QAbstractButton::clicked, this,
            [&preferences](bool on) { preferences.setUseRealBackdropFusion(on); });

    // 7, 8 Padding and corner radius
    rows_ << style->addRow(makeSliderRow(QStringLiteral("四周留白"),
                                         CapturePreferences::kMaxPadding, 8,
                                         &CapturePreferences::setPadding, padding_, paddingValue_));
    // Padding moves in steps of 8 and this radius in steps of 2; sync() must divide by the same
    // steps to place the sliders.
    rows_ << style->addRow(
        makeSliderRow(QStringLiteral("区域圆角"), CapturePreferences::kMaxCornerRadius, 2,
                      &CapturePreferences::setCornerRadius, radius_, radiusValue_));
}

QWidget* AppearanceSettingsPage::makeColorRow() {
    CapturePreferences& preferences = *context_.inputs.preferences;
    auto* colorRow = new QWidget;
    auto* row = new QHBoxLayout(colorRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* label = new QLabel(QStringLiteral("颜色"), colorRow);
    label->setFont(typography::systemFont(typography::kBody));
    row->addWidget(label);
    row->addStretch(1);
    for (SolidColorPreset preset : allCases<SolidColorPreset>()) {
        auto* swatch = new SolidColorSwatch(preset, colorRow);
        solid_ << swatch;
        row->addWidget(swatch);
        // The swatch does not mark itself as selected: the stored colour changes, colorChanged
        // runs sync(), and that moves the mark.
        connect(swatch, &QAbstractButton::clicked, this,
                [&preferences, preset] { preferences.setColor(color(preset)); });
    }
    auto* well = new ColorWell(colorRow);
    // Kept for sync(), which casts it back to ColorWell to set the colour; nothing but a ColorWell
    // may be stored here.
    well_ = well;
    row->addWidget(well);
    connect(well, &QAbstractButton::clicked, this, [this, well, &preferences] {
        // The dialog is modal, so the handler waits here until it closes; cancelling gives an
        // invalid colour, and the preference then stays as it was.
        const QColor chosen =
            QColorDialog::getColor(well->color, context_.parentWindow(), QString());
        if (chosen.isValid()) {
            // The choice may be held in another model such as HSV; it is turned into RGB
            // components first, and the alpha is fixed at 1.
            const QColor srgb = chosen.toRgb();
            preferences.setColor(Rgb{srgb.redF(), srgb.greenF(), srgb.blueF(), 1.0});
        }
    });
    return colorRow;
}

QWidget* AppearanceSettingsPage::makeGradientRow() {
    CapturePreferences& preferences = *context_.inputs.preferences;
    auto* gradientRow = new QWidget;
    auto* row = new QHBoxLayout(gradientRow);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(10);
    for (GradientPreset preset : allCases<GradientPreset>()) {
        auto* swatch = new GradientSwatch(preset, gradientRow);
        gradients_ << swatch;
        // Equal stretch factors let the swatches share the row's width evenly.
        row->addWidget(swatch, 1);
        connect(swatch, &QAbstractButton::clicked, this,
                [&preferences, preset] { preferences.setGradient(preset); });
    }
    return gradientRow;
}

// Builds one slider row and hands the slider and its value label back through the two references,
// so that sync() can fill them. The slider counts steps, not points: with a step of 8, position 3
// calls the given setter with 24. The label stays empty until sync() runs.
QWidget* AppearanceSettingsPage::makeSliderRow(const QString& label, double maximum, double step,
                                               void (CapturePreferences::*set)(double),
                                               QSlider*& slider, QLabel*& value) {
    CapturePreferences& preferences = *context_.inputs.preferences;
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(label, row);
    title->setFont(typography::systemFont(typography::kBody));
    line->addWidget(title);
    slider = new QSlider(Qt::Horizontal, row);
    // The division is cut to a whole number, so a maximum that is no multiple of the step cannot
    // be reached: 100 with a step of 8 would end at position 12, which is 96.
    slider->setRange(0, static_cast<int>(maximum / step));
    slider->setSingleStep(1);
    slider->setPageStep(1);
    slider->setAccessibleName(label);
    line->addWidget(slider, 1);
    value = new QLabel(row);
    value->setFont(typography::monospacedFont(typography::kCaption + 1));
    // A fixed width keeps the slider from changing length as the number gains or loses digits.
    value->setFixedWidth(48);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette palette = value->palette();
    palette.setColor(QPalette::WindowText, AppSurfaceStyle::secondaryForeground(palette));
    value->setPalette(palette);
    line->addWidget(value);
    // Only a move of the slider writes: showing a value off the grid
    // (12.5) never rounds the setting.
    connect(slider, &QSlider::valueChanged, this,
            [&preferences, set, step](int position) { (preferences.*set)(position * step); });
    return row;
}

// Adds the warning as a section of its own and keeps it in warning_, so that sync() can show or
// hide it as a whole; the button leads to the permissions through the navigation passed in.
void AppearanceSettingsPage::addWarningSection(SettingsForm& form) {
    SettingsFormSection* warning = form.addSection(QString());
    warning_ = warning;
    warningButton_ = settingsform::addPermissionsReminder(
        warning, QStringLiteral("玻璃融合背景需要辅助功能权限"), QStringLiteral("去授权"),
        context_.inputs.navigation);
}

void AppearanceSettingsPage::followPreferences() {
    CapturePreferences& preferences = *context_.inputs.preferences;
    // The braced list needs members of one type, so a signal with a different signature cannot
    // join it and needs its own connect. These changes refresh the page without animation.
    for (auto signal :
         {&CapturePreferences::colorChanged, &CapturePreferences::gradientChanged,
          &CapturePreferences::includeWindowShadowChanged, &CapturePreferences::paddingChanged,
          &CapturePreferences::cornerRadiusChanged}) {
        connect(&preferences, signal, this, &AppearanceSettingsPage::sync);
    }
    // The rows and the warning these two bring or take away come and go
    // with the transition animation.
    for (auto signal :
         {&CapturePreferences::styleChanged, &CapturePreferences::useRealBackdropFusionChanged}) {
        connect(&preferences, signal, this, [this] {
            // Raised only around this one sync(), which reads it to choose the motion; left on,
            // later refreshes such as a padding change would animate as well.
            animating_ = true;
            sync();
            animating_ = false;
        });
    }
    // Permissions may be null; sync() then treats the access as not granted, and no signal is
    // there to follow.
    if (PermissionManager* permissions = context_.inputs.permissions) {
        connect(permissions, &PermissionManager::accessibilityGrantedChanged, this,
                &AppearanceSettingsPage::sync);
    }
}

// Redraws everything from the preferences, whichever of them changed, so it can be called at any
// time after construction and repeated without harm. It must not write a preference itself, as
// that would call it again through the change signals.
void AppearanceSettingsPage::sync() {
    const CapturePreferences& preferences = *context_.inputs.preferences;
    const BackgroundStyle style = preferences.style();
    const auto styles = allCases<BackgroundStyle>();
    type_->setCurrentIndex(
        static_cast<int>(std::find(styles.begin(), styles.end(), style) - styles.begin()));
    // No motion means the rows and the warning switch at once; the first sync() and changes that
    // bring no rows take this way.
    const std::optional<FormMotion> motion =
        animating_ ? FormMotion::unlessReduced(FormMotion::transition()) : std::nullopt;
    const QList<bool> present = appearancesettings::presentRows(style);
    // Runs over rows_ and reads the flag at the same index, so presentRows must return at least as
    // many entries as there are rows.
    for (int i = 0; i < rows_.size(); ++i) {
        formtransition::setVisible(rows_[i], present[i], motion);
    }
    {
        const QSignalBlocker block(shadow_);
        shadow_->setChecked(preferences.includeWindowShadow());
    }
    {
        const QSignalBlocker block(fusion_);
        fusion_->setChecked(preferences.useRealBackdropFusion());
    }
    // A colour picked freely may match no preset; the empty optional then equals none of them, and
    // every swatch loses its mark while the well shows the colour.
    const std::optional<SolidColorPreset> match = matchingSolidColorPreset(preferences.color());
    for (SolidColorSwatch* swatch : solid_) {
        swatch->setSelectedSwatch(match == swatch->preset());
    }
    static_cast<ColorWell*>(well_)->color = toColor(preferences.color());
    well_->update();
    for (GradientSwatch* swatch : gradients_) {
        swatch->setSelectedSwatch(preferences.gradient() == swatch->preset());
    }
    const auto showSlider = [](QSlider* slider, QLabel* label, double value, double step) {
        // Without the block, setValue() would emit valueChanged and store the rounded step: 12.5
        // with a step of 8 gives 1.56, position 2, and the setting would turn into 16.
        const QSignalBlocker block(slider);
        slider->setValue(static_cast<int>(std::round(value / step)));
        // The label takes the stored value, not the slider's position, so for 12.5 it reads "12
        // pt" while the handle stands at 16.
        label->setText(appearancesettings::valueText(value));
        slider->setAccessibleDescription(appearancesettings::accessibleValueText(value));
    };
    showSlider(padding_, paddingValue_, preferences.padding(), 8);
    showSlider(radius_, radiusValue_, preferences.cornerRadius(), 2);

    const PermissionManager* permissions = context_.inputs.permissions;
    // Uses the same motion as the rows, so a style change moves both together, while a granted
    // permission takes the warning away at once.
    formtransition::setVisible(warning_,
                               appearancesettings::showsFusionWarning(
                                   style, preferences.useRealBackdropFusion(),
                                   permissions != nullptr && permissions->accessibilityGranted()),
                               motion);
}

}  // namespace klipta
