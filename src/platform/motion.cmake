# The desktop's wish for less motion, read from its XSETTINGS manager.
target_sources(klipta_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/DesktopMotion.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DesktopMotion.h
    ${CMAKE_CURRENT_LIST_DIR}/XSettingsParser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XSettingsParser.h)
