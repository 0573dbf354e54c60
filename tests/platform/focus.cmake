# What tells the application of a window apart, against windows of other
# processes on a real server.
target_sources(klipta_platform_x11_tests PRIVATE X11WindowOwnersTest.cpp)
target_compile_definitions(klipta_platform_x11_tests PRIVATE
    KLIPTA_FOREIGN_WINDOWS="$<TARGET_FILE:klipta_foreign_windows>")
add_dependencies(klipta_platform_x11_tests klipta_foreign_windows)
