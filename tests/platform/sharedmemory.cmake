# The memory shared with the X server, killed at every step of its life: a
# probe that goes through that life, and the test that kills it.
add_executable(klipta_shm_probe SharedMemoryProbe.cpp)
target_link_libraries(klipta_shm_probe PRIVATE klipta_options klipta_platform)
set_target_properties(klipta_shm_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KLIPTA_TEST_BIN_DIR}")

klipta_test(klipta_shared_memory_x11_tests X11
    SOURCES
        SharedMemoryKillX11Test.cpp
    LIBS
        klipta_platform)
target_compile_definitions(klipta_shared_memory_x11_tests PRIVATE
    KLIPTA_SHM_PROBE="$<TARGET_FILE:klipta_shm_probe>")
add_dependencies(klipta_shared_memory_x11_tests klipta_shm_probe)
