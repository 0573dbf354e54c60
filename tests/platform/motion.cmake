klipta_test(klipta_desktop_motion_tests
    SOURCES
        XSettingsParserTest.cpp
    LIBS
        klipta_platform)

klipta_test(klipta_desktop_motion_x11_tests X11
    SOURCES
        DesktopMotionX11Test.cpp
    LIBS
        klipta_platform)

# The settings parser reads bytes of another program.
klipta_fuzz_target(klipta_xsettings_fuzz
    SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz/XSettingsParserFuzz.cpp
    LIBS klipta_platform
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus)
