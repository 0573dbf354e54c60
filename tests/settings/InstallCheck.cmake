# Installs the build into a fresh prefix and checks that the desktop finds
# the application there: its desktop entry and its icon in the hicolor theme.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P InstallCheck.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
    OUTPUT_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(path
        bin/klipta-app
        share/klipta/bundle.json
        share/applications/app.klipta.Klipta.desktop
        share/icons/hicolor/scalable/apps/app.klipta.Klipta.svg)
    if(NOT EXISTS "${PREFIX}/${path}")
        message(FATAL_ERROR "missing after install: ${path}")
    endif()
endforeach()
file(STRINGS "${PREFIX}/share/applications/app.klipta.Klipta.desktop" icon REGEX "^Icon=")
if(NOT icon STREQUAL "Icon=app.klipta.Klipta")
    message(FATAL_ERROR "the desktop entry names the icon '${icon}'")
endif()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "installed tree complete")
