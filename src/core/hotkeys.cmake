# Global shortcuts: the six user shortcuts and the process-wide hot-key
# registry on the session's X server.
target_sources(klipta_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/GlobalHotKeys.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GlobalHotKeys.h
    ${CMAKE_CURRENT_LIST_DIR}/SystemHotKeys.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SystemHotKeys.h)
