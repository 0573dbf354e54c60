/*
 * Builds the shared hot-key registry around a key grabber, which receives an X connection only in
 * an X11 session and a null one otherwise.
 */
#include "core/SystemHotKeys.h"

#include "core/HotKeyShortcut.h"
#include "platform/DisplayServer.h"
#include "platform/X11KeyGrabber.h"

namespace klipta {

HotKeyRegistry& systemHotKeyRegistry() {
    // Never deleted, so the returned reference stays valid until the process ends, static
    // destruction included.
    static HotKeyRegistry* const registry = [] {
        // XWayland would grab keys only while its own windows have focus.
        std::unique_ptr<XcbConnection> connection;
        if (displayserver::current() == DisplayServer::X11) {
            connection = XcbConnection::open();
        }
        auto keyCodes = [](quint32 keyCode) -> std::optional<quint8> {
            const std::optional<quint32> x = carbonkeys::toXKeycode(keyCode);
            // X keycodes fit in one byte; a larger result counts as no key instead of being cut to
            // a wrong one.
            if (!x || *x > 255) {
                return std::nullopt;
            }
            return static_cast<quint8>(*x);
        };
        return new HotKeyRegistry(std::make_unique<X11KeyGrabber>(std::move(connection), keyCodes));
    }();
    return *registry;
}

}  // namespace klipta
