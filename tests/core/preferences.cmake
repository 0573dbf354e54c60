# The settings store, the preferences and the background image library.
target_sources(klipta_core_tests PRIVATE
    BackgroundImageLibraryTest.cpp
    CapturePreferencesTest.cpp
    ImageStreamLengthTest.cpp
    JsonSettingsFileTest.cpp
    PreferencesTestSupport.h)
