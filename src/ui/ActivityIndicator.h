#pragma once

#include <QWidget>

class QTimer;

namespace klipta {

// The small indeterminate progress indicator: twelve spokes turning round in
// the colour of the text around it, the newest darkest. It turns while it is
// shown (and interface animations are on); hidden it costs nothing.
class ActivityIndicator : public QWidget {
    Q_OBJECT

public:
    // The smallest size, beside one line of small text.
    static constexpr qreal kMiniDiameter = 10;

    explicit ActivityIndicator(qreal diameter = kMiniDiameter, QWidget* parent = nullptr);

    bool isSpinning() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    qreal diameter_;
    QTimer* timer_;
    int phase_ = 0;
};

}  // namespace klipta
