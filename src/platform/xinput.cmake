# Presses anywhere on the desktop (XInput2 raw events), which floating panels
# watch to close when the user clicks elsewhere; and the fake for unit tests.
pkg_check_modules(XCB_XINPUT REQUIRED IMPORTED_TARGET xcb-xinput xcb-keysyms)

target_sources(klipta_platform PRIVATE
    GlobalInputMonitor.cpp
    GlobalInputMonitor.h)
target_link_libraries(klipta_platform PRIVATE PkgConfig::XCB_XINPUT)
target_sources(klipta_platform_fakes PRIVATE
    FakeGlobalInputMonitor.h)
