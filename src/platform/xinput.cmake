# Presses anywhere on the desktop (XInput2 raw events), which floating panels
# watch to close when the user clicks elsewhere, the hint that keeps such a
# panel out of the taskbar; and the fake for unit tests.
pkg_check_modules(XCB_XINPUT REQUIRED IMPORTED_TARGET xcb-xinput xcb-keysyms)

target_sources(klipta_platform PRIVATE
    GlobalInputMonitor.cpp
    GlobalInputMonitor.h
    X11TaskbarHint.cpp
    X11TaskbarHint.h)
target_link_libraries(klipta_platform PRIVATE PkgConfig::XCB_XINPUT)
target_sources(klipta_platform_fakes PRIVATE
    FakeGlobalInputMonitor.h)
