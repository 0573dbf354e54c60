# Cleaning foreign strings; the monitors' geometry; the X11 screen layer on a real server.
target_sources(klipta_platform_tests PRIVATE ForeignTextTest.cpp X11DisplaysTest.cpp)
target_sources(klipta_platform_x11_tests PRIVATE X11FrozenScreenTest.cpp X11ScreenServiceTest.cpp)
pkg_check_modules(XCB_COMPOSITE_TEST REQUIRED IMPORTED_TARGET xcb-composite xcb-res)
target_link_libraries(klipta_platform_x11_tests PRIVATE PkgConfig::XCB_COMPOSITE_TEST)
# The first paints the root window's background. The frozen screen's cases,
# and the screen service's that keep pictures of what lies under a window or
# compare the whole screen before and after a capture, compare the screen
# with a picture frozen earlier and count the shared-memory segments of their
# process, which the server lets go of only some time after an earlier case
# closed its connection.
klipta_x11_own_session(klipta_platform_x11_tests
    X11ScreenServiceTest.TheRootBackgroundShowsUnderLeftOutWindows
    X11ScreenServiceTest.AFrozenPictureShowsWhatLayUnderOwnWindowsBeforeTheyOpened
    X11ScreenServiceTest.AStoppedProgramsWindowIsWhatTheScreenShowsOrAnError
    X11FrozenScreenTest.*
    *X11FrozenScreenPixmapsTest.*)
