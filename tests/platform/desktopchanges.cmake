# Display, desktop, wake and session changes on a real server and bus.
target_sources(klipta_platform_x11_tests PRIVATE X11DesktopChangeMonitorTest.cpp)
# It switches the screen off and on and changes the current desktop.
klipta_x11_own_session(klipta_platform_x11_tests
    X11DesktopChangeMonitorTest.DisplaysAndDesktopsChangeOnTheServer)
