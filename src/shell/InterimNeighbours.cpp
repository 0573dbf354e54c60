#include "shell/InterimNeighbours.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace klipta {

namespace {

QLabel* wrappedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

QWidget* InterimSettingsViews::makeSettingsView(const SettingsViewContext&) {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->addWidget(wrappedLabel(QStringLiteral("设置页面尚未完成。"), view));
    return view;
}

QWidget* InterimSettingsViews::makeWelcomeView(PermissionManager*, CapturePreferences*,
                                               WelcomeViewCallbacks callbacks) {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->addWidget(
        wrappedLabel(QStringLiteral("欢迎使用 Klipta\n\n完整的欢迎页面尚未完成。"), view));
    auto* start = new QPushButton(QStringLiteral("开始截图"), view);
    auto* skip = new QPushButton(QStringLiteral("跳过"), view);
    QObject::connect(start, &QPushButton::clicked, view, [fn = callbacks.onStart] {
        if (fn) {
            fn();
        }
    });
    QObject::connect(skip, &QPushButton::clicked, view, [fn = callbacks.onSkip] {
        if (fn) {
            fn();
        }
    });
    layout->addWidget(start);
    layout->addWidget(skip);
    return view;
}

QWidget* InterimSettingsViews::makePermissionGuideView(PermissionManager*, PermissionGuideReason,
                                                       PermissionGuideCallbacks callbacks) {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->addWidget(wrappedLabel(
        QStringLiteral("这次截图需要的权限尚未授予。\n完整的权限引导页面尚未完成。"), view));
    auto addButton = [&](const QString& title, std::function<void()> fn) {
        auto* button = new QPushButton(title, view);
        QObject::connect(button, &QPushButton::clicked, view, [fn] {
            if (fn) {
                fn();
            }
        });
        layout->addWidget(button);
    };
    addButton(QStringLiteral("继续"), callbacks.onContinue);
    if (callbacks.onFallbackNoBackground) {
        addButton(QStringLiteral("不使用背景截图"), callbacks.onFallbackNoBackground);
    }
    addButton(QStringLiteral("关闭"), callbacks.onDismiss);
    return view;
}

}  // namespace klipta
