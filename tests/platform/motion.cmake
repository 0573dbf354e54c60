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

# A short libFuzzer pass over the settings parser (bytes of another program).
add_test(NAME klipta_xsettings_fuzz
    COMMAND "${PROJECT_SOURCE_DIR}/scripts/fuzz-xsettings"
        --build-dir "${CMAKE_BINARY_DIR}/fuzz" --seconds 10)
set_tests_properties(klipta_xsettings_fuzz PROPERTIES LABELS unit TIMEOUT 600)
