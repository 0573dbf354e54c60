# Shared compile settings and target helpers.

# Every binary lands in the bundle tree inside the build folder, so that the
# built application runs as an installed one.
set(KLIPTA_BUNDLE_ROOT "${CMAKE_BINARY_DIR}")
set(KLIPTA_BIN_DIR "${KLIPTA_BUNDLE_ROOT}/bin")
set(KLIPTA_LIBEXEC_DIR "${KLIPTA_BUNDLE_ROOT}/libexec/klipta")
set(KLIPTA_MODULE_DIR "${KLIPTA_BUNDLE_ROOT}/lib/klipta")
set(KLIPTA_SHARE_DIR "${KLIPTA_BUNDLE_ROOT}/share/klipta")
set(KLIPTA_TEST_BIN_DIR "${CMAKE_BINARY_DIR}/tests/bin")
set(KLIPTA_BENCH_BIN_DIR "${CMAKE_BINARY_DIR}/bench/bin")

add_library(klipta_options INTERFACE)
target_compile_options(klipta_options INTERFACE -Wall -Wextra)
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

if(KLIPTA_SANITIZE)
    set(klipta_sanitizers -fsanitize=address,undefined -fno-omit-frame-pointer
        -fno-sanitize-recover=undefined)
    target_compile_options(klipta_options INTERFACE ${klipta_sanitizers})
    target_link_options(klipta_options INTERFACE ${klipta_sanitizers})
endif()

# klipta_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library of one subsystem; sources include each other as
# "<subsystem>/<File>.h" from the src folder.
function(klipta_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name}
        PUBLIC klipta_options ${ARG_PUBLIC_LIBS}
        PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()
