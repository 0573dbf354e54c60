# Foundation value types.
klipta_test(klipta_types_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/CGGeometryTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/CaptureGeometryTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/CaptureTypesTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/HotKeyShortcutTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RawValueEnumTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RgbTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ScreenshotPreviewLayoutTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SmartSelectionValuesTest.cpp
    LIBS
        klipta_core)
