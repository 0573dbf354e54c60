# Foundation value types.
target_sources(klipta_core_tests PRIVATE
    CGGeometryTest.cpp
    CaptureGeometryTest.cpp
    CaptureTypesTest.cpp
    HotKeyShortcutTest.cpp
    RawValueEnumTest.cpp
    RgbTest.cpp
    ScreenshotPreviewLayoutTest.cpp
    SmartSelectionValuesTest.cpp)
