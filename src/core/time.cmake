# Saturating time-out conversions on the continuous clock (the clock itself
# sits with the pools in platform/Concurrency.h).
target_sources(klipta_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/BootClock.h)
