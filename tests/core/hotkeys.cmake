klipta_test(klipta_global_hotkeys_tests
    SOURCES
        GlobalHotKeysTest.cpp
    LIBS
        klipta_core)

pkg_check_modules(XCB_XTEST_CORE REQUIRED IMPORTED_TARGET xcb-xtest)
klipta_test(klipta_global_hotkeys_x11_tests X11
    SOURCES
        GlobalHotKeysX11Test.cpp
    LIBS
        klipta_core
        PkgConfig::XCB_XTEST_CORE)
