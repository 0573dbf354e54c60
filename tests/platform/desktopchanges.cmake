klipta_test(klipta_platform_desktop_changes_x11_tests X11
    SOURCES
        X11DesktopChangeMonitorTest.cpp
    LIBS
        klipta_platform)
