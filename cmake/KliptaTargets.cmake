# Shared compile settings and target helpers.

include(GNUInstallDirs)

# The application finds its helper tool and its data relative to its own
# executable (bin/, libexec/klipta/, share/klipta/ below one root), so the
# install folders may not move away from that layout.
if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin" OR NOT CMAKE_INSTALL_LIBEXECDIR STREQUAL "libexec"
        OR NOT CMAKE_INSTALL_DATADIR STREQUAL "share")
    message(FATAL_ERROR "Klipta finds its files next to its executable: CMAKE_INSTALL_BINDIR "
        "must be bin, CMAKE_INSTALL_LIBEXECDIR libexec and CMAKE_INSTALL_DATADIR share "
        "(the prefix may be anything)")
endif()
set(KLIPTA_INSTALL_LIBEXECDIR "${CMAKE_INSTALL_LIBEXECDIR}/klipta")
set(KLIPTA_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/klipta")

# Every binary lands in the bundle tree inside the build folder, so that the
# built application runs as an installed one.
set(KLIPTA_BUNDLE_ROOT "${CMAKE_BINARY_DIR}")
set(KLIPTA_BIN_DIR "${KLIPTA_BUNDLE_ROOT}/${CMAKE_INSTALL_BINDIR}")
set(KLIPTA_LIBEXEC_DIR "${KLIPTA_BUNDLE_ROOT}/${KLIPTA_INSTALL_LIBEXECDIR}")
# Modules the application loads itself from <root>/lib/klipta: not a library
# folder of the system (GNUInstallDirs' lib/<triplet>), so a fixed path.
set(KLIPTA_MODULE_DIR "${KLIPTA_BUNDLE_ROOT}/lib/klipta")
set(KLIPTA_SHARE_DIR "${KLIPTA_BUNDLE_ROOT}/${KLIPTA_INSTALL_DATADIR}")
set(KLIPTA_TEST_BIN_DIR "${CMAKE_BINARY_DIR}/tests/bin")
set(KLIPTA_BENCH_BIN_DIR "${CMAKE_BINARY_DIR}/bench/bin")

add_library(klipta_options INTERFACE)
target_compile_options(klipta_options INTERFACE -Wall -Wextra)
if(KLIPTA_WERROR)
    target_compile_options(klipta_options INTERFACE -Werror)
endif()
target_compile_definitions(klipta_options INTERFACE
    QT_NO_KEYWORDS
    KLIPTA_VERSION="${PROJECT_VERSION}"
    KLIPTA_IDENTIFIER="${KLIPTA_IDENTIFIER}")

# lld links the large sanitized test programs several times faster than the
# default linker (scripts/install-deps installs it).
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld KLIPTA_HAVE_LLD)
if(KLIPTA_HAVE_LLD)
    target_link_options(klipta_options INTERFACE -fuse-ld=lld)
endif()

if(KLIPTA_SANITIZE AND KLIPTA_SANITIZE_THREAD)
    message(FATAL_ERROR "KLIPTA_SANITIZE and KLIPTA_SANITIZE_THREAD exclude each other")
endif()
if(KLIPTA_SANITIZE)
    set(klipta_sanitizers -fsanitize=address,undefined -fno-omit-frame-pointer
        -fno-sanitize-recover=undefined)
    target_compile_options(klipta_options INTERFACE ${klipta_sanitizers})
    target_link_options(klipta_options INTERFACE ${klipta_sanitizers})
endif()
if(KLIPTA_SANITIZE_THREAD)
    set(klipta_sanitizers -fsanitize=thread -fno-omit-frame-pointer)
    target_compile_options(klipta_options INTERFACE ${klipta_sanitizers})
    target_link_options(klipta_options INTERFACE ${klipta_sanitizers})
endif()

# scripts/check-layering reads CMake's target graph (cmake --graphviz): one
# file of this project's targets, without a file per target.
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/CMakeGraphVizOptions.cmake" CONTENT [[
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
]])

# klipta_include_root(<target> <PUBLIC|PRIVATE|INTERFACE> [<folder below src>])
# Sources include headers as "<folder>/<File>.h". src itself is no include
# folder, or every header would resolve from anywhere: each library gets a
# folder of its own in the build tree that holds only a link named after its
# source folder (by default the folder of the calling CMakeLists.txt), and
# passes it on to what links it. A header of a folder the target does not
# link, directly or through a public link, does not resolve.
function(klipta_include_root target scope)
    if(ARGC GREATER 2)
        set(folder "${ARGV2}")
    else()
        file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}/src" "${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    if(folder STREQUAL "" OR folder MATCHES "^\\.\\." OR NOT IS_DIRECTORY "${PROJECT_SOURCE_DIR}/src/${folder}")
        message(FATAL_ERROR "klipta_include_root: '${folder}' is no folder below src")
    endif()
    string(REPLACE "/" "-" root_name "${folder}")
    set(root "${CMAKE_BINARY_DIR}/include-roots/${root_name}")
    get_filename_component(parent "${root}/${folder}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${folder}" "${root}/${folder}" SYMBOLIC)
    target_include_directories(${target} ${scope} "${root}")
endfunction()

# Most of a clean build's compile time goes to parsing the same Qt and
# standard headers in every source; with KLIPTA_UNITY each target compiles its
# sources in batches, one file including several, which parses them once per
# batch. Off by default, so that the everyday build still proves that every
# source includes what it uses and that no file leans on another's private
# names; scripts/test turns it on for its clean build. Sources with options of
# their own (-O3 for a hot loop) stay out of the batches.
option(KLIPTA_UNITY "Compile each target's sources in batches" OFF)
if(KLIPTA_UNITY)
    set(CMAKE_UNITY_BUILD ON)
    # In a batch every file but the first counts as a header, so a class of
    # a source that uses a type of that source's anonymous namespace would be
    # reported as one that a header gives internal linkage.
    target_compile_options(klipta_options INTERFACE -Wno-subobject-linkage)
endif()

# klipta_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library of one subsystem; sources include each other as
# "<subsystem>/<File>.h", and the headers of the libraries it links the same
# way.
function(klipta_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    klipta_include_root(${name} PUBLIC)
    target_link_libraries(${name}
        PUBLIC klipta_options ${ARG_PUBLIC_LIBS}
        PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()
