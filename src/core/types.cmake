# Foundation value types: stored enumerations, colours, rectangle helpers.
target_sources(klipta_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/RawValueEnum.h)
