# The desktop's wish for less motion, followed through its XSETTINGS manager.
pkg_check_modules(XCB_XFIXES_MOTION REQUIRED IMPORTED_TARGET xcb-xfixes)

target_sources(klipta_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/DesktopMotion.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DesktopMotion.h
    ${CMAKE_CURRENT_LIST_DIR}/XSettingsParser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XSettingsParser.h)
target_link_libraries(klipta_platform PRIVATE PkgConfig::XCB_XFIXES_MOTION)
