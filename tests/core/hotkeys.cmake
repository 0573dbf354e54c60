klipta_test(klipta_global_hotkeys_tests
    SOURCES
        GlobalHotKeysTest.cpp
    LIBS
        klipta_core)
