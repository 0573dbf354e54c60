# Foundation value types.
klipta_test(klipta_types_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/RawValueEnumTest.cpp
    LIBS
        klipta_core)
