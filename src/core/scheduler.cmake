# Deferred work on the main thread, behind an interface so that tests can
# drive the clock.
target_sources(klipta_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Scheduler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Scheduler.h)
