# Settings file store, capture preferences and the background image library.
target_sources(klipta_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/BackgroundAssetStore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BackgroundAssetStore.h
    ${CMAKE_CURRENT_LIST_DIR}/BackgroundImageItem.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BackgroundImageItem.h
    ${CMAKE_CURRENT_LIST_DIR}/BackgroundImageStorage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BackgroundImageStorage.h
    ${CMAKE_CURRENT_LIST_DIR}/CapturePreferences.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CapturePreferences.h
    ${CMAKE_CURRENT_LIST_DIR}/FutureContinuation.h
    ${CMAKE_CURRENT_LIST_DIR}/ImageStreamLength.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ImageStreamLength.h
    ${CMAKE_CURRENT_LIST_DIR}/JsonSettingsFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JsonSettingsFile.h)
target_link_libraries(klipta_core PRIVATE nlohmann_json::nlohmann_json Qt6::Concurrent)
