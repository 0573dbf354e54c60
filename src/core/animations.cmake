# The process-wide switch that turns interface animations off (tests).
target_sources(klipta_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Animations.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Animations.h)
