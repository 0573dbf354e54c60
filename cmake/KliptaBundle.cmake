# The bundle tree: the build folder holds the same layout as an installed
# prefix, so bin/klipta-app finds ../share/klipta/bundle.json either way.

# klipta_bundle_executable(<target> <bin|libexec>)
function(klipta_bundle_executable target kind)
    if(kind STREQUAL "bin")
        set(dir "${KLIPTA_BIN_DIR}")
        set(destination "bin")
    elseif(kind STREQUAL "libexec")
        set(dir "${KLIPTA_LIBEXEC_DIR}")
        set(destination "libexec/klipta")
    else()
        message(FATAL_ERROR "klipta_bundle_executable: unknown kind ${kind}")
    endif()
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${dir}")
    install(TARGETS ${target} RUNTIME DESTINATION ${destination})
endfunction()

# klipta_bundle_module(<target>)
# A shared object the application loads when it first needs it (lib/klipta):
# only its entry points are exported, and the static libraries in it stay
# private to it.
function(klipta_bundle_module target)
    set_target_properties(${target} PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY "${KLIPTA_MODULE_DIR}"
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
    install(TARGETS ${target} LIBRARY DESTINATION lib/klipta)
endfunction()

# klipta_bundle_file(<source> <path below share/klipta> [MODE <perm...>])
function(klipta_bundle_file source relative)
    configure_file("${source}" "${KLIPTA_SHARE_DIR}/${relative}" COPYONLY)
    get_filename_component(subdir "${relative}" DIRECTORY)
    install(FILES "${KLIPTA_SHARE_DIR}/${relative}" DESTINATION "share/klipta/${subdir}")
endfunction()
