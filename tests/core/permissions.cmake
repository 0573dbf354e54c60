klipta_test(klipta_permissions_tests
    SOURCES
        PermissionsTest.cpp
        WelcomeStateTest.cpp
    LIBS
        klipta_core)
