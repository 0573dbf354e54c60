#pragma once

#include <QPointer>
#include <QWidget>

class QHBoxLayout;

namespace klipta {

// The footer chrome of the preview window and of the quick bar's drawers:
// exactly 36 points high, the content centred vertically between left and
// right padding, under a hairline divider inset by the same padding. The
// content's text is 11 points in the secondary colour unless it sets its
// own.
class PanelFooter : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 36;

    explicit PanelFooter(int horizontalPadding, QWidget* parent = nullptr);

    int horizontalPadding() const { return horizontalPadding_; }
    // Replaces the content (the footer takes it over); null leaves it empty.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchParent();
    void updateTextColour();

    int horizontalPadding_;
    QHBoxLayout* layout_;
    QPointer<QWidget> content_;
    QPointer<QWidget> watchedParent_;
    bool updatingPalette_ = false;
};

}  // namespace klipta
