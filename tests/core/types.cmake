# Foundation value types.
target_sources(klipta_core_tests PRIVATE
    GeometryTest.cpp
    CaptureGeometryTest.cpp
    CaptureTypesTest.cpp
    HotKeyShortcutTest.cpp
    StoredEnumTest.cpp
    RgbTest.cpp
    ScreenshotPreviewLayoutTest.cpp)
