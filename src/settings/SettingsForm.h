#pragma once

#include <QAbstractButton>
#include <QList>
#include <QWidget>

class QBoxLayout;
class QButtonGroup;
class QLabel;
class QVBoxLayout;

namespace klipta {

class GlassButton;
class SettingsNavigation;

// The grouped form every settings page is: titled sections, each a rounded
// card of rows separated by hairlines, with an optional caption below.
class SettingsFormSection : public QWidget {
    Q_OBJECT

public:
    // An empty header gives a section without a header line.
    explicit SettingsFormSection(const QString& header, QWidget* parent = nullptr);

    // Appends a row to the card; the section owns it. Hidden rows take no
    // place and get no hairline.
    QWidget* addRow(QWidget* row);
    // Puts `widget` at the trailing end of the header line.
    void addHeaderAccessory(QWidget* widget);
    void setFooter(const QString& text);

    QLabel* headerLabel() const { return header_; }
    QLabel* footerLabel() const { return footer_; }
    QWidget* card() const { return card_; }

private:
    QWidget* headerLine_;
    QLabel* header_;
    QWidget* card_;
    QVBoxLayout* rows_;
    QLabel* footer_;
};

class SettingsForm : public QWidget {
    Q_OBJECT

public:
    explicit SettingsForm(QWidget* parent = nullptr);
    SettingsFormSection* addSection(const QString& header);
    // Ends the form: the sections stay at the top.
    void finish();

private:
    QVBoxLayout* layout_;
};

namespace settingsform {

// A secondary explanation in the caption font, wrapping.
QLabel* caption(const QString& text, QWidget* parent = nullptr);
// A title above its caption, 2 points apart.
QWidget* titleWithCaption(const QString& title, const QString& caption, QWidget* parent = nullptr);
// A row: `label` at the leading edge, `control` at the trailing edge.
QWidget* labelledRow(QWidget* label, QWidget* control, QWidget* parent = nullptr);
// Adds to `section` a warning `message` with a small button `buttonTitle`
// that opens the Permissions page; returns the button.
GlassButton* addPermissionsReminder(SettingsFormSection* section, const QString& message,
                                    const QString& buttonTitle, SettingsNavigation* navigation);

}  // namespace settingsform

// An on/off switch (the toggles of the settings window).
class SettingsSwitch : public QAbstractButton {
    Q_OBJECT

public:
    explicit SettingsSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(34, 20); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A segmented picker: one exclusive segment per choice.
class SegmentedPicker : public QWidget {
    Q_OBJECT

public:
    explicit SegmentedPicker(const QStringList& titles, QWidget* parent = nullptr);

    int currentIndex() const;
    // Shows `index` as chosen without announcing it.
    void setCurrentIndex(int index);
    QAbstractButton* segment(int index) const;
    int count() const { return static_cast<int>(segments_.size()); }

Q_SIGNALS:
    // The user chose a segment.
    void activated(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QButtonGroup* group_;
    QList<QAbstractButton*> segments_;
};

}  // namespace klipta
