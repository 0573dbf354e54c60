target_sources(klipta_settings_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/PermissionGuideViewTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PermissionsSettingsPageTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WelcomeViewTest.cpp)
