# The screen layer: displays, window lists, pixels and stacking over X11, and
# the in-memory scene that unit tests use instead.
pkg_check_modules(XCB_SCREEN REQUIRED IMPORTED_TARGET xcb-randr xcb-shm xcb-composite xcb-damage
    xcb-res)

target_sources(klipta_platform PRIVATE
    DisplayScales.cpp
    DisplayScales.h
    ForeignText.cpp
    ForeignText.h
    ScreenService.h
    X11Displays.cpp
    X11Displays.h
    X11PixelReader.cpp
    X11PixelReader.h
    X11Properties.cpp
    X11Properties.h
    X11RedirectLease.cpp
    X11RedirectLease.h
    X11ScreenCapture.cpp
    X11ScreenCapture.h
    X11ScreenConnection.cpp
    X11ScreenConnection.h
    X11ScreenService.cpp
    X11ScreenService.h
    X11WindowControl.cpp
    X11WindowControl.h
    X11WindowScene.cpp
    X11WindowScene.h)
target_link_libraries(klipta_platform PUBLIC Qt6::Gui PRIVATE PkgConfig::XCB_SCREEN)

klipta_library(klipta_platform_fakes
    SOURCES
        FakeScreenService.cpp
        FakeScreenService.h
    PUBLIC_LIBS
        klipta_platform)
