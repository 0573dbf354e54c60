# Named pools, the parallel loop, the cancellation token and the clock.
target_sources(klipta_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Concurrency.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Concurrency.h)
