# Named pools, the parallel loop, the cancellation token and the clock.
target_sources(klipta_platform_tests PRIVATE ConcurrencyTest.cpp WorkQueueTest.cpp)
