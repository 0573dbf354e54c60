# The window manager's active window, followed for the shell's window focus,
# and the desktop focus over it that the window lifecycle works with, and
# what tells the application of a window apart.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
pkg_check_modules(XCB_RES REQUIRED IMPORTED_TARGET xcb-res)

target_sources(klipta_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/DesktopFocus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DesktopFocus.h
    ${CMAKE_CURRENT_LIST_DIR}/WindowOwner.h
    ${CMAKE_CURRENT_LIST_DIR}/X11ActiveWindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11ActiveWindow.h
    ${CMAKE_CURRENT_LIST_DIR}/X11DesktopFocus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11DesktopFocus.h
    ${CMAKE_CURRENT_LIST_DIR}/X11WindowOwners.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11WindowOwners.h)
target_link_libraries(klipta_platform PUBLIC Qt6::Widgets PRIVATE PkgConfig::XCB_RES)
