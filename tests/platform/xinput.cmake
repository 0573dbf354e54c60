# Presses seen anywhere on the desktop, made through XTest on a real server.
target_sources(klipta_platform_x11_tests PRIVATE GlobalInputMonitorX11Test.cpp)
