# The window manager's active window, followed for the shell's window focus.
target_sources(klipta_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/X11ActiveWindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11ActiveWindow.h)
