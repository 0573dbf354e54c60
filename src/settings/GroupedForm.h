#pragma once

#include <functional>

#include <QLabel>
#include <QScrollArea>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace klipta {

// One section of a settings form: an optional header above a rounded card
// whose rows are separated by hairlines.
class GroupedFormSection : public QWidget {
    Q_OBJECT

public:
    explicit GroupedFormSection(const QString& header = QString(), QWidget* parent = nullptr);

    // Appends a row (the section takes it over).
    void addRow(QWidget* row);
    // Removes every row; they are deleted when control returns to the loop.
    void clearRows();
    QLabel* headerLabel() const { return header_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* card_;
    QVBoxLayout* rows_;
    QLabel* header_ = nullptr;
};

// A page of sections over the window background, scrolled vertically when
// it is taller than the window.
class GroupedForm : public QScrollArea {
    Q_OBJECT

public:
    explicit GroupedForm(QWidget* parent = nullptr);

    GroupedFormSection* addSection(const QString& header = QString());
    void addSection(GroupedFormSection* section);

private:
    QVBoxLayout* sections_;
};

// A label whose text colour is derived from its parent's palette (for
// example the secondary text colour), again whenever the appearance changes,
// so that windows kept between uses follow a theme switch.
class TintedLabel : public QLabel {
    Q_OBJECT

public:
    using Tint = std::function<QColor(const QWidget& parent)>;

    TintedLabel(const QString& text, Tint tint, QWidget* parent = nullptr);
    // The secondary text colour.
    static Tint secondary();

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTint();

    Tint tint_;
};

// A horizontal hairline in the divider colour, starting `leading` points in.
class HairlineDivider : public QWidget {
    Q_OBJECT

public:
    explicit HairlineDivider(int leading = 0, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int leading_;
};

// A text in the caption font and the secondary colour that wraps.
QLabel* makeCaptionLabel(const QString& text, QWidget* parent = nullptr);

}  // namespace klipta
