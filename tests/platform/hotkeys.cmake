# The hot-key registry over a fake keyboard; the X11 grabber on a real server.
target_sources(klipta_platform_tests PRIVATE HotKeyRegistryTest.cpp)
target_sources(klipta_platform_x11_tests PRIVATE X11KeyGrabberTest.cpp)
