# The continuous clock and saturating time-out conversions.
target_sources(klipta_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/BootClock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BootClock.h)

