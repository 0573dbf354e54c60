#include "shell/InterimNeighbours.h"

#include <QLabel>
#include <QVBoxLayout>

#include "settings/PermissionGuideView.h"
#include "settings/WelcomeView.h"

namespace klipta {

namespace {

QLabel* wrappedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

void InterimScrollingCaptureController::begin(
    const QRectF&, const std::optional<ShareableWindow>&, const ShareableContent&,
    ScrollingCaptureSpeed, std::function<void(ScrollingCaptureOutcome)> completion) {
    if (completion) {
        completion(std::make_exception_ptr(CaptureError(QStringLiteral("滚动长图尚未完成。"))));
    }
}

QWidget* InterimSettingsViews::makeSettingsView(const SettingsViewContext&) {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->addWidget(wrappedLabel(QStringLiteral("设置页面尚未完成。"), view));
    return view;
}

QWidget* InterimSettingsViews::makeWelcomeView(PermissionManager* permissions,
                                               CapturePreferences* preferences,
                                               WelcomeViewCallbacks callbacks) {
    return new WelcomeView(*permissions, *preferences, std::move(callbacks));
}

QWidget* InterimSettingsViews::makePermissionGuideView(PermissionManager* permissions,
                                                       PermissionGuideReason reason,
                                                       PermissionGuideCallbacks callbacks) {
    return new PermissionGuideView(*permissions, reason, std::move(callbacks));
}

}  // namespace klipta
