# Changes of the desktop under a frozen picture: displays, virtual desktop,
# wake from sleep and session switches.
pkg_check_modules(XCB_DESKTOP_CHANGES REQUIRED IMPORTED_TARGET xcb-randr)
find_package(Qt6 REQUIRED COMPONENTS DBus)

target_sources(klipta_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/DesktopChangeMonitor.h
    ${CMAKE_CURRENT_LIST_DIR}/X11DesktopChangeMonitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11DesktopChangeMonitor.h)
target_link_libraries(klipta_platform PUBLIC Qt6::DBus PRIVATE PkgConfig::XCB_DESKTOP_CHANGES)
