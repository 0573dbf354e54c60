klipta_benchmark(klipta_preferences_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/BackgroundImageDecodeBench.cpp
    LIBS klipta_core)

klipta_benchmark(klipta_settings_file_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingsFileBench.cpp
    LIBS klipta_core)
