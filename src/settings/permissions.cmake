# Permissions: the permission guide, the welcome window and the permissions
# page, with the request rules they share.
target_sources(klipta_settings PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/PermissionGuideView.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PermissionGuideView.h
    ${CMAKE_CURRENT_LIST_DIR}/PermissionRequests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PermissionRequests.h
    ${CMAKE_CURRENT_LIST_DIR}/PermissionTexts.h
    ${CMAKE_CURRENT_LIST_DIR}/PermissionsSettingsPage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PermissionsSettingsPage.h
    ${CMAKE_CURRENT_LIST_DIR}/TintedLabel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TintedLabel.h
    ${CMAKE_CURRENT_LIST_DIR}/WelcomeView.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WelcomeView.h)
