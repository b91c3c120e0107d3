# qx_add_plugin(<target> REVISION <1|2> FILE_NAME <name> SOURCES <sources...> [TEST_ONLY])
#
# Builds a plug-in library on the module frame of the given interface revision. The sources
# define the entry with QX_MODULE_ENTRY; it is exported under the name `main` and nothing else
# is exported. FILE_NAME is the library's name on Windows, which is also recorded in its export
# table (for example Module.dll); elsewhere the library is <stem>.so. Each plug-in is written to
# its own folder, <binary dir>/plugin/, since several share the stem "Module". Unless TEST_ONLY,
# a plug-in is installed into <prefix>/win32/ on Windows (the shipped dist/win32/Module.dll) and
# into <prefix>/<platform>/<target without _plugin>/ elsewhere, where the stems would collide.
function(qx_add_plugin target)
    cmake_parse_arguments(ARG "TEST_ONLY" "REVISION;FILE_NAME" "SOURCES" ${ARGN})
    if(NOT ARG_REVISION MATCHES "^[12]$" OR NOT ARG_FILE_NAME OR NOT ARG_SOURCES)
        message(FATAL_ERROR "qx_add_plugin(${target}): REVISION 1|2, FILE_NAME and SOURCES")
    endif()
    get_filename_component(stem ${ARG_FILE_NAME} NAME_WE)
    get_filename_component(extension ${ARG_FILE_NAME} LAST_EXT)

    add_library(${target} MODULE ${ARG_SOURCES} ${QX_SDK_DIR}/QXDllMain.cpp)
    target_link_libraries(${target} PRIVATE qx_sdk_rev${ARG_REVISION})
    # Modules allocate with nothrow new and never throw; without exception support the library
    # carries none of the C++ exception runtime.
    target_compile_options(${target} PRIVATE -fno-exceptions)
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        OUTPUT_NAME ${stem}
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/plugin)

    if(WIN32)
        set(def_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
        file(WRITE ${def_file} "LIBRARY \"${ARG_FILE_NAME}\"\nEXPORTS\n    main = QXModuleEntry\n")
        target_sources(${target} PRIVATE ${def_file} ${QX_SDK_DIR}/QXWindowsRuntime.cpp)
        set_target_properties(${target} PROPERTIES SUFFIX ${extension})
        # Only system DLLs may be imported: the C++ runtime and its threads are linked in. The
        # start-up code's unwind-table registration goes to QXWindowsRuntime.cpp.
        target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++
            -Wl,--wrap=__register_frame_info,--wrap=__deregister_frame_info)
    else()
        set(version_script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
        file(WRITE ${version_script} "{ global: main; local: *; };\n")
        set_target_properties(${target} PROPERTIES SUFFIX ".so")
        target_link_options(${target} PRIVATE
            -Wl,--defsym=main=QXModuleEntry -Wl,--version-script=${version_script}
            -Wl,--no-undefined)
    endif()
    if(NOT ARG_TEST_ONLY)
        set(destination ${QX_PLATFORM_DIR})
        if(NOT WIN32)
            string(REGEX REPLACE "_plugin$" "" folder ${target})
            string(APPEND destination /${folder})
        endif()
        install(TARGETS ${target} LIBRARY DESTINATION ${destination})
    endif()
endfunction()
