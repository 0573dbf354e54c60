# What the capture engine needs of smart selection: outline clipping, the
# deadline race and the shared-corner test.
target_sources(klipta_smartselection PRIVATE
    SmartSelectionDeadline.cpp
    SmartSelectionDeadline.h
    SmartSelectionRenderer.cpp
    SmartSelectionRenderer.h
    SmartSelectionWindowOutline.cpp
    SmartSelectionWindowOutline.h)
target_link_libraries(klipta_smartselection PUBLIC Qt6::Concurrent)
