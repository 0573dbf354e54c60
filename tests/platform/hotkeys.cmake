klipta_test(klipta_hotkey_registry_tests
    SOURCES
        HotKeyRegistryTest.cpp
    LIBS
        klipta_platform)

pkg_check_modules(XCB_XTEST REQUIRED IMPORTED_TARGET xcb-xtest)
klipta_test(klipta_hotkey_x11_tests X11
    SOURCES
        X11KeyGrabberTest.cpp
    LIBS
        klipta_platform
        PkgConfig::XCB_XTEST)
