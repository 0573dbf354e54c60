#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <QObject>
#include <QRect>

class QScreen;

namespace klipta {

// How many image pixels make one point on each monitor: the device pixel
// ratio the toolkit gives the application's own windows there. Monitors are
// named by their geometry in native pixels. Every method may be called from
// any thread.
class DisplayScales {
public:
    virtual ~DisplayScales() = default;
    // The scale of the monitor at `nativeGeometry`; 1 for a monitor not known.
    virtual double scaleOf(const QRect& nativeGeometry) const = 0;
};

// The scales Qt applies to its screens (Xft.dpi, QT_SCREEN_SCALE_FACTORS,
// QT_SCALE_FACTOR), kept up to date as screens come, go and change. Create
// it on the GUI thread, after the QGuiApplication.
class QtDisplayScales final : public QObject, public DisplayScales {
    Q_OBJECT

public:
    QtDisplayScales();

    double scaleOf(const QRect& nativeGeometry) const override;

private:
    struct Screen {
        QRect native;
        double scale = 1;
        bool primary = false;
    };
    void watch(QScreen* screen);
    void refresh();

    mutable std::mutex mutex_;
    std::vector<Screen> screens_;
};

}  // namespace klipta
