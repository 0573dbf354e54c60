/*
 * Tests the variables in a fixed order and returns at the first match.
 */
#include "platform/DisplayServer.h"

namespace klipta::displayserver {

DisplayServer detect(const QProcessEnvironment& environment) {
    const QString sessionType = environment.value(QStringLiteral("XDG_SESSION_TYPE")).trimmed();
    // Either sign is enough: a non-empty WAYLAND_DISPLAY decides for Wayland even when
    // XDG_SESSION_TYPE says x11.
    if (sessionType.compare(QStringLiteral("wayland"), Qt::CaseInsensitive) == 0 ||
        !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()) {
        return DisplayServer::Wayland;
    }
    if (!environment.value(QStringLiteral("DISPLAY")).isEmpty()) {
        return DisplayServer::X11;
    }
    return DisplayServer::None;
}

DisplayServer current() {
    return detect(QProcessEnvironment::systemEnvironment());
}

}  // namespace klipta::displayserver
