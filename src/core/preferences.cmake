# Settings file store, capture preferences and the background image library.
target_sources(klipta_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/JsonFileUserDefaults.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JsonFileUserDefaults.h)
target_link_libraries(klipta_core PRIVATE nlohmann_json::nlohmann_json)
