# The screen layer on a server without the optional extensions it can go
# without.
klipta_test(klipta_bare_server_x11_tests X11
    SOURCES
        X11BareServerTest.cpp
    LIBS
        klipta_platform
        Qt6::Widgets
    ENVIRONMENT
        "KLIPTA_XVFB_ARGS=-extension MIT-SHM -extension Composite -extension DAMAGE -extension X-Resource -extension RANDR")
pkg_check_modules(XCB_BARE_SERVER_TEST REQUIRED IMPORTED_TARGET xcb-composite xcb-damage xcb-randr
    xcb-res xcb-shm)
target_link_libraries(klipta_bare_server_x11_tests PRIVATE PkgConfig::XCB_BARE_SERVER_TEST)
