# The colours an XEmbed system tray asks its icons to draw in.
target_sources(klipta_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/X11SystemTray.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11SystemTray.h)
target_link_libraries(klipta_platform PUBLIC Qt6::Gui)
