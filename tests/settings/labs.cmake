target_sources(klipta_settings_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/AgentToolsModelTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SmartModelTextsTest.cpp)
