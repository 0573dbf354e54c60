# Whether a compositing manager runs: translucent panels or masked opaque ones.
target_sources(klipta_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/CompositingManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CompositingManager.h)
target_link_libraries(klipta_platform PUBLIC Qt6::Gui)
