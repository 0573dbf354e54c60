# Permissions: the session probes behind the two grants, the desktop's
# settings programs and file manager, and the relaunch wait.
pkg_check_modules(XCB_XTEST_PERMISSIONS REQUIRED IMPORTED_TARGET xcb-xtest)
find_package(Qt6 REQUIRED COMPONENTS DBus Gui)

target_sources(klipta_platform PRIVATE
    DesktopLauncher.cpp
    DesktopLauncher.h
    PermissionProbes.cpp
    PermissionProbes.h
    ProcessWait.cpp
    ProcessWait.h)
target_link_libraries(klipta_platform PUBLIC Qt6::DBus Qt6::Gui PkgConfig::XCB_XTEST_PERMISSIONS)
