klipta_test(klipta_preferences_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/JsonFileUserDefaultsTest.cpp
    LIBS
        klipta_core)
