#pragma once

// What the application coordinator asks of the quick bar and its gallery.
// The quick bar itself belongs to this folder; until it exists the shell
// holds a minimal one.

#include <functional>
#include <optional>

#include <QString>

#include "core/CaptureTypes.h"

namespace klipta {

enum class QuickBarDrawer { background, gallery };

class QuickBarController {
public:
    struct Callbacks {
        std::function<void(CaptureMode)> onCapture;
        std::function<void()> onCaptureRepeatRegion;
        std::function<void()> onCaptureScroll;
        // A saved screenshot to reopen, and whether annotation starts on.
        std::function<void(const QString& path, bool enableAnnotation)> onOpenSavedScreenshot;
        std::function<void()> onOpenSettings;
    };

    virtual ~QuickBarController() = default;

    // Whether the panel exists and is shown.
    virtual bool isPanelVisible() const = 0;
    virtual void show(std::optional<QuickBarDrawer> drawer) = 0;
    // Harmless when hidden.
    virtual void hide(bool animated) = 0;
    virtual void toggleGallery() = 0;
    // An agent capture wrote `path`; the gallery refreshes when it shows its folder.
    virtual void notifyAgentCapture(const QString& path) = 0;
};

}  // namespace klipta
