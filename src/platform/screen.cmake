# The screen layer: displays, window lists, pixels and stacking over X11, and
# the in-memory scene that unit tests use instead.
pkg_check_modules(XCB_SCREEN REQUIRED IMPORTED_TARGET xcb-randr xcb-shm xcb-composite xcb-damage
    xcb-res xcb-render)

target_sources(klipta_platform PRIVATE
    DisplayScales.cpp
    DisplayScales.h
    ForeignText.cpp
    ForeignText.h
    FrozenServerPicture.h
    ScreenService.h
    X11FrozenScreen.cpp
    X11FrozenScreen.h
    X11PixelReader.cpp
    X11PixelReader.h
    X11ScreenService.cpp
    X11ScreenService.h)
target_link_libraries(klipta_platform PUBLIC Qt6::Gui PRIVATE PkgConfig::XCB_SCREEN)

klipta_library(klipta_platform_fakes
    SOURCES
        FakeScreenService.cpp
        FakeScreenService.h
    PUBLIC_LIBS
        klipta_platform)
