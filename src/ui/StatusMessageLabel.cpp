/*
 * Builds a status note from a symbol and a wrapping text label, and keeps its height, colours and
 * accessible name in step with them. The symbol asks iconColor() for its colour at each paint, so
 * a new error state needs only a repaint, while the text colour is stored in the label's palette
 * and must be rewritten whenever this widget's palette changes. The layout works out the height
 * for a given width, and the size policy makes a parent layout ask for it.
 */
#include "ui/StatusMessageLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

#include "ui/ColorTokens.h"
#include "ui/SymbolView.h"
#include "ui/Typography.h"

namespace klipta {

namespace {

constexpr int kSpacing = 4;
constexpr qreal kSymbolSize = 12;

}  // namespace

StatusMessageLabel::StatusMessageLabel(const QString& text, const SymbolName& systemImage,
                                       bool isError, QWidget* parent)
    : QWidget(parent), isError_(isError) {
    const QFont caption = typography::systemFont(typography::kCaption);
    setFont(caption);
    icon_ =
        new SymbolView(systemImage, kSymbolSize, [this](const QWidget&) { return iconColor(); });
    label_ = new QLabel(text);
    label_->setWordWrap(true);
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_->setFont(caption);
    QSizePolicy wraps = label_->sizePolicy();  // keeps its height for width
    wraps.setHorizontalPolicy(QSizePolicy::Expanding);
    label_->setSizePolicy(wraps);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSpacing);
    // The symbol stays beside the first line however many lines follow.
    layout->addWidget(icon_, 0, Qt::AlignTop);
    layout->addWidget(label_, 1);
    const int lineHeight = QFontMetrics(caption).height();
    // The symbol's box is one text line high, but at least 12, so the drawing centred in it lines
    // up with the first line.
    icon_->setFixedSize(static_cast<int>(kSymbolSize), std::max(lineHeight, 12));

    // Fixed applies to the height derived from the width, so a parent layout neither squeezes nor
    // stretches the note.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
    updateTextColour();
}

QString StatusMessageLabel::text() const {
    return label_->text();
}

void StatusMessageLabel::setText(const QString& text) {
    label_->setText(text);
    setAccessibleName(text);
    updateGeometry();
}

void StatusMessageLabel::setSystemImage(const SymbolName& systemImage) {
    icon_->setSymbol(systemImage);
}

void StatusMessageLabel::setError(bool isError) {
    if (isError_ != isError) {
        isError_ = isError;
        icon_->update();
    }
}

QColor StatusMessageLabel::iconColor() const {
    const ColorScheme scheme = appearance::colorScheme(this);
    return isError_ ? AppStatusColor::error(scheme) : AppStatusColor::warning(scheme);
}

int StatusMessageLabel::heightForWidth(int width) const {
    return layout() != nullptr ? layout()->totalHeightForWidth(width) : -1;
}

void StatusMessageLabel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        updateTextColour();
    }
}

void StatusMessageLabel::updateTextColour() {
    QPalette p = label_->palette();
    const QColor secondary = AppSurfaceStyle::secondaryForeground(palette());
    // Compared first, so that an unchanged colour does not set the label's palette again.
    if (p.color(QPalette::WindowText) != secondary) {
        p.setColor(QPalette::WindowText, secondary);
        label_->setPalette(p);
    }
}

}  // namespace klipta
