# Permissions and onboarding: the grant record, the capture permission policy
# and the welcome window's progress.
target_sources(klipta_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/CapturePermissionPolicy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CapturePermissionPolicy.h
    ${CMAKE_CURRENT_LIST_DIR}/PermissionManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PermissionManager.h
    ${CMAKE_CURRENT_LIST_DIR}/WelcomeState.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WelcomeState.h)
