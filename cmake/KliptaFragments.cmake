# Test folders that several areas share (tests/core, tests/platform) keep a
# CMakeLists.txt with the base target and one "<area>.cmake" fragment per
# area, each adding its own sources, libraries and tests.
macro(klipta_include_fragments)
    file(GLOB _klipta_fragments CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cmake")
    list(SORT _klipta_fragments)
    foreach(_klipta_fragment IN LISTS _klipta_fragments)
        include("${_klipta_fragment}")
    endforeach()
endmacro()
