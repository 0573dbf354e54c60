# The AT-SPI tree when its bus cannot be joined.
target_sources(klipta_platform_tests PRIVATE AtspiAccessibilityTreeTest.cpp)
target_link_libraries(klipta_platform_tests PRIVATE klipta_atspi)
