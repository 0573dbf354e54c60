/*
 * Provides the building blocks of the settings pages: a form stacks sections, and each section
 * stacks a header line, a card and a footer. Rows handed to a section become children of its card,
 * which finds them again through its child list when it paints the hairlines. A page adds its
 * sections first and calls finish() last, so that the remaining height gathers below them. The
 * switch and the segmented picker paint themselves and take their checked state from
 * QAbstractButton, with a QButtonGroup keeping the picker's segments exclusive.
 */
#include "settings/SettingsForm.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include "settings/SettingsServices.h"
#include "ui/ColorTokens.h"
#include "ui/GlassButton.h"
#include "ui/StatusMessageLabel.h"
#include "ui/Typography.h"

namespace klipta {

namespace {

constexpr int kCardRadius = 8;
constexpr int kRowHorizontalPadding = 12;
constexpr int kRowVerticalPadding = 8;

// The rounded card behind a section's rows, with hairlines between the
// visible rows.
class FormCard final : public QWidget {
public:
    explicit FormCard(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = appearance::colorScheme(this) == ColorScheme::dark;
        const QColor fill = dark ? QColor(255, 255, 255, 13) : QColor(255, 255, 255, 200);
        QPainterPath shape;
        // The half-pixel inset puts the centre of the 1-wide outline in the middle of the edge
        // pixels, so the line is crisp and none of it falls outside the widget.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius,
                             kCardRadius);
        painter.fillPath(shape, fill);
        painter.setPen(QPen(AppSurfaceStyle::dividerColor(palette()), 1));
        painter.drawPath(shape);

        bool first = true;
        // Relies on the child list holding the rows in the order they were added, from top to
        // bottom. The card's layout is a child as well; the cast gives null for it and it is
        // skipped.
        for (QObject* child : children()) {
            auto* row = qobject_cast<QWidget*>(child);
            if (row == nullptr || row->isHidden()) {
                continue;
            }
            // A line goes along the top of each shown row but the first. With rows starting at 0,
            // 36 and 72, lines are drawn at 36.5 and 72.5; if the first row is hidden, the next
            // one counts as first and gets none.
            if (!first) {
                const qreal y = row->geometry().top() + 0.5;
                painter.drawLine(QPointF(kRowHorizontalPadding, y),
                                 QPointF(width() - kRowHorizontalPadding, y));
            }
            first = false;
        }
    }
};

QColor secondary(const QWidget* widget) {
    return AppSurfaceStyle::secondaryForeground(widget->palette());
}

}  // namespace

SettingsFormSection::SettingsFormSection(const QString& header, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    headerLine_ = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(headerLine_);
    headerLayout->setContentsMargins(4, 0, 4, 0);
    header_ = new QLabel(header, headerLine_);
    header_->setFont(typography::systemFont(typography::kBody, QFont::DemiBold));
    headerLayout->addWidget(header_);
    headerLayout->addStretch(1);
    // An empty header hides the whole line rather than just the label, so neither its height nor
    // the layout's spacing remains above the card.
    headerLine_->setVisible(!header.isEmpty());
    layout->addWidget(headerLine_);

    card_ = new FormCard(this);
    rows_ = new QVBoxLayout(card_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    layout->addWidget(card_);

    footer_ = settingsform::caption(QString(), this);
    footer_->setContentsMargins(4, 0, 4, 0);
    footer_->hide();
    layout->addWidget(footer_);
}

QWidget* SettingsFormSection::addRow(QWidget* row) {
    row->setParent(card_);
    // The padding is set on the row widget, not on its layout, so it works for a plain label as
    // well as for a row with a layout of its own. It replaces contents margins the caller set on
    // the row before.
    row->setContentsMargins(kRowHorizontalPadding, kRowVerticalPadding, kRowHorizontalPadding,
                            kRowVerticalPadding);
    rows_->addWidget(row);
    return row;
}

void SettingsFormSection::addHeaderAccessory(QWidget* widget) {
    // The header layout already ends in a stretch, so an appended widget lands at the far end;
    // further ones follow to its right.
    headerLine_->layout()->addWidget(widget);
    // A section without a header title has its line hidden, and the accessory would stay invisible
    // with it.
    headerLine_->show();
}

void SettingsFormSection::setFooter(const QString& text) {
    footer_->setText(text);
    // An empty text hides the label again, so that the layout keeps no gap for it below the card.
    footer_->setVisible(!text.isEmpty());
}

SettingsForm::SettingsForm(QWidget* parent) : QWidget(parent) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(20, 16, 20, 20);
    layout_->setSpacing(18);
}

SettingsFormSection* SettingsForm::addSection(const QString& header) {
    auto* section = new SettingsFormSection(header, this);
    layout_->addWidget(section);
    return section;
}

void SettingsForm::finish() {
    layout_->addStretch(1);
}

namespace settingsform {

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(typography::systemFont(typography::kCaption + 1));
    label->setWordWrap(true);
    QPalette palette = label->palette();
    // QLabel draws its text with the WindowText role, so this is the role that has to change for
    // the text to look secondary.
    palette.setColor(QPalette::WindowText, secondary(label));
    label->setPalette(palette);
    return label;
}

QWidget* titleWithCaption(const QString& title, const QString& captionText, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* titleLabel = new QLabel(title, box);
    titleLabel->setFont(typography::systemFont(typography::kBody));
    layout->addWidget(titleLabel);
    layout->addWidget(caption(captionText, box));
    return box;
}

QWidget* labelledRow(QWidget* label, QWidget* control, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    label->setParent(row);
    control->setParent(row);
    // The label takes the spare width and the control keeps its own, which pushes the control to
    // the trailing edge.
    layout->addWidget(label, 1);
    layout->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

GlassButton* addPermissionsReminder(SettingsFormSection* section, const QString& message,
                                    const QString& buttonTitle, SettingsNavigation* navigation) {
    // Starts without a parent; addRow() below hands it to the section's card.
    auto* reminder = new QWidget;
    auto* row = new QHBoxLayout(reminder);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new StatusMessageLabel(message, "exclamationmark.circle"_sym, false), 1);
    auto* button = new GlassButton(buttonTitle, false, reminder);
    button->setControlSize(GlassButton::ControlSize::small);
    row->addWidget(button);
    section->addRow(reminder);
    // The section is the context, so the connection ends with it. The lambda keeps the bare
    // navigation pointer, which must stay valid as long as the button can be clicked; with null a
    // click does nothing.
    QObject::connect(button, &QAbstractButton::clicked, section, [navigation] {
        if (navigation != nullptr) {
            navigation->setSelection(SettingsSection::permissions);
        }
    });
    return button;
}

}  // namespace settingsform

SettingsSwitch::SettingsSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent() draws at a fixed 34 by 20, the same as sizeHint(), so a layout must not stretch
    // the widget.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SettingsSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Insetting by 1 leaves a track from 1 to 33 across and 1 to 19 down. The radius is half its
    // height of 18, which makes the ends round.
    const QRectF track = QRectF(0, 0, 34, 20).adjusted(1, 1, -1, -1);
    const QColor on = AppAccent::controlTint();
    const QColor off = AppSurfaceStyle::controlActiveFill(palette());
    QColor trackColor = isChecked() ? on : off;
    if (!isEnabled()) {
        trackColor = withOpacity(trackColor, 0.45);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The knob is 18 - 4 = 14 wide, with a gap of 2 on each side. Its left edge is at 1 + 2 = 3
    // when off and at 33 - 2 - 14 = 17 when on.
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(AppSurfaceStyle::focusRingColor(), 2));
        painter.drawRoundedRect(track.adjusted(-0.5, -0.5, 0.5, 0.5), track.height() / 2,
                                track.height() / 2);
    }
}

namespace {

// One segment: the chosen one stands out as a raised plate on the track.
class Segment final : public QAbstractButton {
public:
    Segment(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setFont(typography::systemFont(typography::kCallout));
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(text);
    }
    QSize sizeHint() const override {
        // The width is measured in the widget's own font, while the chosen segment is painted in a
        // heavier weight. The 28 extra, 14 on each side, leaves room for that; a text 40 wide
        // gives a segment of 68 by 26.
        return QSize(fontMetrics().horizontalAdvance(text()) + 28, 26);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = appearance::colorScheme(this) == ColorScheme::dark;
        // The inset of 2 lets the picker's track show around the plate.
        const QRectF plate = QRectF(rect()).adjusted(2, 2, -2, -2);
        if (isChecked()) {
            painter.setPen(QPen(QColor(0, 0, 0, dark ? 60 : 28), 0.5));
            painter.setBrush(dark ? QColor(99, 99, 104) : QColor(255, 255, 255));
            painter.drawRoundedRect(plate, 5, 5);
        } else if (underMouse()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(AppSurfaceStyle::controlSubtleFill(palette()));
            painter.drawRoundedRect(plate, 5, 5);
        }
        if (hasFocus()) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(AppSurfaceStyle::focusRingColor(), 2));
            painter.drawRoundedRect(plate.adjusted(1, 1, -1, -1), 4, 4);
        }
        painter.setPen(isEnabled() ? AppSurfaceStyle::primaryForeground(palette())
                                   : AppSurfaceStyle::secondaryForeground(palette()));
        // The weight changes on a copy used only for painting. Setting it on the widget would
        // alter sizeHint() and shift the segments with each choice.
        QFont font = this->font();
        font.setWeight(isChecked() ? QFont::DemiBold : QFont::Normal);
        painter.setFont(font);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        // The hover plate depends on underMouse(), so entering and leaving must each ask for a
        // repaint, or the plate could appear late or linger.
        update();
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        update();
    }
};

}  // namespace

// Paints only the track; the segments are child widgets and draw on top of it.
void SegmentedPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppSurfaceStyle::controlActiveFill(palette()));
    painter.drawRoundedRect(QRectF(rect()), 7, 7);
}

SegmentedPicker::SegmentedPicker(const QStringList& titles, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    group_->setExclusive(true);
    for (int i = 0; i < titles.size(); ++i) {
        auto* button = new Segment(titles[i], this);
        // The button's id is its index in the titles, which lets checkedId() and idClicked() be
        // used as indexes without conversion.
        group_->addButton(button, i);
        layout->addWidget(button);
        segments_.append(button);
    }
    // idClicked comes from clicks alone, so setChecked() in setCurrentIndex() does not reach
    // activated(). Clicking the segment already chosen does emit it again, with the same index.
    connect(group_, &QButtonGroup::idClicked, this, &SegmentedPicker::activated);
}

int SegmentedPicker::currentIndex() const {
    // Gives -1 while no segment is checked, as is the case right after construction.
    return group_->checkedId();
}

void SegmentedPicker::setCurrentIndex(int index) {
    // An index out of range is ignored and the present choice stays, so -1 does not clear the
    // picker.
    if (index >= 0 && index < segments_.size()) {
        segments_[index]->setChecked(true);
    }
}

QAbstractButton* SegmentedPicker::segment(int index) const {
    return index >= 0 && index < segments_.size() ? segments_[index] : nullptr;
}

}  // namespace klipta
