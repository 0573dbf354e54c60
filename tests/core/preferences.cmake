klipta_test(klipta_preferences_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/BackgroundImageLibraryTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/CapturePreferencesTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/JsonFileUserDefaultsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PreferencesTestSupport.h
    LIBS
        klipta_core)
