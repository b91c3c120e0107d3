# qx_add_plugin(<target> REVISION <1|2> FILE_NAME <name> SOURCES <sources...>
#               [DESTINATION <dir>] [COMPONENT <component>] [TEST_ONLY])
#
# Builds a plug-in library on the module frame of the given interface revision (qx::sdk_rev1 or
# qx::sdk_rev2, QxSdk.cmake). The sources define the entry with QX_MODULE_ENTRY; it is exported
# under the name `main` and nothing else is exported. FILE_NAME is the library's name on Windows,
# which is also recorded in its export table (for example Slew.qxm); elsewhere the library is
# <stem>.so. The file is written to <current binary dir>/plugin/.
#
# Every option a module needs comes with it: the frame's float options, -fno-exceptions, and on
# Windows a DLL that imports system DLLs only (the C and C++ runtimes linked in) and loads and
# unloads without leaking (QXWindowsRuntime.cpp). Unless TEST_ONLY, the plug-in is installed into
# DESTINATION below the install prefix, by default the caller's CMAKE_INSTALL_LIBDIR.
function(qx_add_plugin target)
    cmake_parse_arguments(ARG "TEST_ONLY" "REVISION;FILE_NAME;DESTINATION;COMPONENT" "SOURCES"
        ${ARGN})
    if(NOT ARG_REVISION MATCHES "^[12]$" OR NOT ARG_FILE_NAME OR NOT ARG_SOURCES)
        message(FATAL_ERROR "qx_add_plugin(${target}): REVISION 1|2, FILE_NAME and SOURCES")
    endif()
    get_filename_component(stem ${ARG_FILE_NAME} NAME_WE)
    get_filename_component(extension ${ARG_FILE_NAME} LAST_EXT)
    set(frame_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../qx_sdk)

    add_library(${target} MODULE ${ARG_SOURCES} ${frame_dir}/QXDllMain.cpp)
    target_link_libraries(${target} PRIVATE qx::sdk_rev${ARG_REVISION})
    # Modules allocate with nothrow new and never throw.
    target_compile_options(${target} PRIVATE -fno-exceptions)
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        OUTPUT_NAME ${stem}
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/plugin)

    if(WIN32)
        set(def_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
        file(WRITE ${def_file} "LIBRARY \"${ARG_FILE_NAME}\"\nEXPORTS\n    main = QXModuleEntry\n")
        target_sources(${target} PRIVATE ${def_file} ${frame_dir}/QXWindowsRuntime.cpp)
        set_target_properties(${target} PROPERTIES SUFFIX ${extension})
        # A host's machine has none of MinGW's DLLs: the runtimes and their threads are linked in.
        # The start-up code's unwind-table registration goes to QXWindowsRuntime.cpp.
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
        include(GNUInstallDirs)
        if(NOT ARG_DESTINATION)
            set(ARG_DESTINATION ${CMAKE_INSTALL_LIBDIR})
        endif()
        if(ARG_COMPONENT)
            set(component COMPONENT ${ARG_COMPONENT})
        endif()
        install(TARGETS ${target} LIBRARY DESTINATION ${ARG_DESTINATION} ${component})
    endif()
endfunction()
