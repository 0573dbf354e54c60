# Plain values that the screen backend fills.
target_sources(klipta_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/ScreenContent.h)
