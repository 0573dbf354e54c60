klipta_test(klipta_platform_screen_tests
    SOURCES
        ForeignTextTest.cpp
    LIBS
        klipta_platform)

klipta_test(klipta_platform_screen_x11_tests X11
    SOURCES
        X11ScreenServiceTest.cpp
    LIBS
        klipta_platform
        Qt6::Widgets)
