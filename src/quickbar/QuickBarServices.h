#pragma once

// What the application coordinator asks of the quick bar and its gallery.
// The quick bar itself belongs to this folder; until it exists the shell
// holds a minimal one.

#include <optional>

#include <QObject>
#include <QString>

#include "core/CaptureTypes.h"

namespace klipta {

enum class QuickBarDrawer { background, gallery };

// The quick bar as the coordinator holds it. What the bar asks of the
// application comes out as signals; the bar hides itself without animation
// before it asks for a capture or a saved screenshot.
class QuickBarController : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~QuickBarController() override = default;

    // Whether the panel exists and is shown.
    virtual bool isPanelVisible() const = 0;
    virtual void show(std::optional<QuickBarDrawer> drawer) = 0;
    // Harmless when hidden.
    virtual void hide(bool animated) = 0;
    virtual void toggleGallery() = 0;
    // An agent capture wrote `path`; the gallery refreshes when it shows its folder.
    virtual void notifyAgentCapture(const QString& path) = 0;

Q_SIGNALS:
    void captureRequested(klipta::CaptureMode mode);
    void repeatRegionRequested();
    void scrollCaptureRequested();
    // A saved screenshot to reopen, and whether annotation starts on.
    void savedScreenshotOpenRequested(const QString& path, bool enableAnnotation);
    void settingsRequested();
};

}  // namespace klipta
