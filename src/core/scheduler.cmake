# Deferred work on the main thread, behind an interface that tests drive with
# a fake clock.
target_sources(klipta_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Scheduler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Scheduler.h)
