# Accessibility trees: the other applications' elements over AT-SPI2
# (libatspi, on a thread of its own), and the fake that unit tests drive.
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2 dbus-1 glib-2.0)

target_sources(klipta_platform PRIVATE
    AccessibilityTree.h
    AtspiAccessibilityTree.cpp
    AtspiAccessibilityTree.h)
target_link_libraries(klipta_platform PRIVATE PkgConfig::ATSPI)

target_sources(klipta_platform_fakes PRIVATE
    FakeAccessibilityTree.cpp
    FakeAccessibilityTree.h)
