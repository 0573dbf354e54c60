# Foundation value types: stored enumerations, colours, rectangle helpers,
# the values of a capture, capture geometry and the preview layout.
target_sources(klipta_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Geometry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Geometry.h
    ${CMAKE_CURRENT_LIST_DIR}/CaptureGeometry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CaptureGeometry.h
    ${CMAKE_CURRENT_LIST_DIR}/CaptureTypes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CaptureTypes.h
    ${CMAKE_CURRENT_LIST_DIR}/StoredEnum.h
    ${CMAKE_CURRENT_LIST_DIR}/Rgb.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Rgb.h
    ${CMAKE_CURRENT_LIST_DIR}/ScreenshotPreviewLayout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScreenshotPreviewLayout.h)

# The plain smart-selection values that a capture selection and an annotation
# carry: corner radii with their outline, a window, a window's outline image.
target_sources(klipta_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/SmartSelectionCorners.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SmartSelectionCorners.h
    ${CMAKE_CURRENT_LIST_DIR}/SmartSelectionWindow.h
    ${CMAKE_CURRENT_LIST_DIR}/SmartSelectionWindowOutlineImage.h)

# Shortcut values.
target_sources(klipta_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/HotKeyShortcut.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HotKeyShortcut.h)
target_link_libraries(klipta_core PRIVATE nlohmann_json::nlohmann_json)
