# The relaunch wait; the session probes behind the two grants.
target_sources(klipta_platform_tests PRIVATE ProcessWaitTest.cpp)
target_sources(klipta_platform_x11_tests PRIVATE PermissionProbesTest.cpp)
