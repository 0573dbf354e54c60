# Global shortcuts: the six user shortcuts, registered through the
# application's one hot-key registry.
target_sources(klipta_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/GlobalHotKeys.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GlobalHotKeys.h)
