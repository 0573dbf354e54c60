# Foundation value types: stored enumerations, colours, rectangle helpers,
# the values of a capture.
target_sources(klipta_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/CGGeometry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CGGeometry.h
    ${CMAKE_CURRENT_LIST_DIR}/CaptureTypes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CaptureTypes.h
    ${CMAKE_CURRENT_LIST_DIR}/RawValueEnum.h
    ${CMAKE_CURRENT_LIST_DIR}/Rgb.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Rgb.h)
