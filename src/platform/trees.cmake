# Accessibility trees: the other applications' elements over AT-SPI2
# (libatspi, on a thread of its own), and the fake that unit tests drive.
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2 dbus-1 glib-2.0)

target_sources(klipta_platform PRIVATE AccessibilityTree.h)

# The AT-SPI tree itself, kept out of the application's start: the module
# libklipta-atspi.so, loaded on the first read (accessibility/
# DeferredAtspiAccessibilityTree.h); its tests link the tree directly.
add_library(klipta_atspi STATIC
    AtspiAccessibilityTree.cpp
    AtspiAccessibilityTree.h)
target_include_directories(klipta_atspi PUBLIC "${PROJECT_SOURCE_DIR}/src")
target_link_libraries(klipta_atspi PUBLIC klipta_options Qt6::Core Qt6::DBus PRIVATE PkgConfig::ATSPI)
set_target_properties(klipta_atspi PROPERTIES POSITION_INDEPENDENT_CODE ON)
add_library(klipta-atspi MODULE AtspiAccessibilityModule.cpp)
target_link_libraries(klipta-atspi PRIVATE klipta_atspi)
klipta_bundle_module(klipta-atspi)

target_sources(klipta_platform_fakes PRIVATE
    FakeAccessibilityTree.cpp
    FakeAccessibilityTree.h)
