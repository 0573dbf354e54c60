# Display, desktop, wake and session changes on a real server and bus.
target_sources(klipta_platform_x11_tests PRIVATE X11DesktopChangeMonitorTest.cpp)
