# Labs: smart selection with its model line, and the agent tools.
target_sources(klipta_settings PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/AgentTools.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AgentTools.h
    ${CMAKE_CURRENT_LIST_DIR}/LabsSettingsPage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LabsSettingsPage.h
    ${CMAKE_CURRENT_LIST_DIR}/SmartModelTexts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SmartModelTexts.h)
