klipta_test(klipta_process_wait_tests
    SOURCES
        ProcessWaitTest.cpp
    LIBS
        klipta_platform)

klipta_test(klipta_permission_probes_x11_tests X11
    SOURCES
        PermissionProbesTest.cpp
    LIBS
        klipta_platform)
