/*
 * Builds the scrolling settings form: a column of sections, each an optional header over a painted
 * card that holds the rows. GroupedForm inserts sections above a trailing stretch, while a section
 * puts its rows into the card's own layout, which the card reads back at paint time to place its
 * hairlines. Ownership follows Qt parents, so added rows and sections are reparented and die with
 * the form. Tinted labels recompute their colour on palette and parent changes; cards and dividers
 * look theirs up at each paint.
 */
#include "settings/GroupedForm.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/ColorTokens.h"
#include "ui/Typography.h"

namespace klipta {

namespace {

constexpr int kCardRadius = 10;
// Shared by the card's side margins and the ends of the hairlines, so that the lines stay aligned
// with the row contents.
constexpr int kRowInset = 12;

// Draws the hairlines between the rows it holds.
class SectionCard final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The half-pixel inset keeps the 1-wide outline inside the widget: at width 200 it runs
        // from 0.5 to 199.5, where its outer half would otherwise be clipped.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius,
                             kCardRadius);
        painter.fillPath(shape, AppSurfaceStyle::controlSubtleFill(palette()));
        painter.setPen(QPen(AppSurfaceStyle::dividerColor(palette()), 1));
        painter.drawPath(shape);
        const auto* column = qobject_cast<QVBoxLayout*>(layout());
        if (column == nullptr) {
            return;
        }
        for (int i = 1; i < column->count(); ++i) {
            const QWidget* row = column->itemAt(i)->widget();
            if (row == nullptr || row->isHidden()) {
                continue;
            }
            // Centres the line in the gap above the row. With spacing 16 and a row top of 50, y is
            // 50 - 8 - 0.5 = 41.5, which fills one whole pixel line.
            const qreal y = row->geometry().top() - column->spacing() / 2.0 - 0.5;
            painter.drawLine(QPointF(kRowInset, y), QPointF(width() - kRowInset, y));
        }
    }
};

}  // namespace

GroupedFormSection::GroupedFormSection(const QString& header, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (!header.isEmpty()) {
        header_ = new QLabel(header, this);
        header_->setFont(typography::systemFont(typography::kBody, QFont::DemiBold));
        header_->setContentsMargins(4, 0, 0, 0);
        column->addWidget(header_);
    }
    card_ = new SectionCard(this);
    rows_ = new QVBoxLayout(card_);
    rows_->setContentsMargins(kRowInset, 10, kRowInset, 10);
    rows_->setSpacing(16);
    column->addWidget(card_);
}

void GroupedFormSection::addRow(QWidget* row) {
    row->setParent(card_);
    rows_->addWidget(row);
    card_->update();
}

void GroupedFormSection::clearRows() {
    // Deferred: a row's own button may be what asked for the change.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        // The row stays a child of the card until it is deleted, so it is hidden now to keep it
        // from showing over new rows.
        if (QWidget* row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
        // takeAt() hands over the layout item, and deleting it does not delete the widget.
        delete item;
    }
}

void GroupedFormSection::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    card_->update();
}

GroupedForm::GroupedForm(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    sections_ = new QVBoxLayout(content);
    sections_->setContentsMargins(20, 16, 20, 16);
    sections_->setSpacing(18);
    sections_->addStretch(1);
    setWidget(content);
    viewport()->setAutoFillBackground(false);
}

GroupedFormSection* GroupedForm::addSection(const QString& header) {
    auto* section = new GroupedFormSection(header);
    addSection(section);
    return section;
}

// Inserting also gives a parentless section its owner. With two sections and the stretch the count
// is 3, so the new one goes in at index 2.
void GroupedForm::addSection(GroupedFormSection* section) {
    // Before the stretch that keeps the sections at the top.
    sections_->insertWidget(sections_->count() - 1, section);
}

TintedLabel::TintedLabel(const QString& text, Tint tint, QWidget* parent)
    : QLabel(text, parent), tint_(std::move(tint)) {
    applyTint();
}

TintedLabel::Tint TintedLabel::secondary() {
    return [](const QWidget& parent) {
        return AppSurfaceStyle::secondaryForeground(parent.palette());
    };
}

void TintedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A label made without a parent is first tinted from its own palette; ParentChange corrects
    // that once it is placed.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
        applyTint();
    }
}

void TintedLabel::applyTint() {
    // The parent's palette carries the appearance; this label's own has the
    // tint set on it.
    const QWidget& source = parentWidget() != nullptr ? *parentWidget() : *this;
    const QColor colour = tint_(source);
    QPalette p = palette();
    // setPalette() raises another PaletteChange, which leads back here; the comparison ends that
    // recursion.
    if (p.color(QPalette::WindowText) != colour) {
        p.setColor(QPalette::WindowText, colour);
        setPalette(p);
    }
}

HairlineDivider::HairlineDivider(int leading, QWidget* parent)
    : QWidget(parent), leading_(leading) {
    setFixedHeight(1);
}

void HairlineDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(leading_, 0, width() - leading_, 1),
                     AppSurfaceStyle::dividerColor(palette()));
}

QLabel* makeCaptionLabel(const QString& text, QWidget* parent) {
    auto* label = new TintedLabel(text, TintedLabel::secondary(), parent);
    label->setWordWrap(true);
    label->setFont(typography::systemFont(typography::kCaption));
    return label;
}

}  // namespace klipta
