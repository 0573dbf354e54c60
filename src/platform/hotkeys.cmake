# Global hot keys: the grab registry shared by every owner and its X11 backend.
pkg_check_modules(XCB_HOTKEYS REQUIRED IMPORTED_TARGET xcb-keysyms xcb-xkb)

target_sources(klipta_platform PRIVATE
    VirtualKeySyms.cpp
    VirtualKeySyms.h
    HotKeyRegistry.cpp
    HotKeyRegistry.h
    KeyGrabber.h
    X11KeyGrabber.cpp
    X11KeyGrabber.h)
target_link_libraries(klipta_platform PUBLIC PkgConfig::XCB_HOTKEYS)
