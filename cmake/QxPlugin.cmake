# qx_add_plugin(<target> REVISION <1|2> FILE_NAME <name> SOURCES <sources...>
#               [DESTINATION <dir>] [COMPONENT <component>] [TEST_ONLY]
#               [LV2 <uri> [LV2_BUNDLE <name>] [LV2_AUDIO <pins...>] [LV2_CV <pins...>]
#                [LV2_DESTINATION <dir>]])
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
#
# With LV2, the same sources are also built as an LV2 plug-in with that URI (qx_add_lv2_bundle
# below), in native Linux builds only.
function(qx_add_plugin target)
    cmake_parse_arguments(ARG "TEST_ONLY"
        "REVISION;FILE_NAME;DESTINATION;COMPONENT;LV2;LV2_BUNDLE;LV2_DESTINATION"
        "SOURCES;LV2_AUDIO;LV2_CV" ${ARGN})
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

    if(ARG_LV2)
        if(NOT ARG_LV2_BUNDLE)
            set(ARG_LV2_BUNDLE ${stem})
        endif()
        set(forwarded)
        if(ARG_TEST_ONLY)
            list(APPEND forwarded TEST_ONLY)
        endif()
        if(ARG_COMPONENT)
            list(APPEND forwarded COMPONENT ${ARG_COMPONENT})
        endif()
        if(ARG_LV2_DESTINATION)
            list(APPEND forwarded DESTINATION ${ARG_LV2_DESTINATION})
        endif()
        qx_add_lv2_bundle(${target}_lv2 REVISION ${ARG_REVISION} URI ${ARG_LV2}
            BUNDLE ${ARG_LV2_BUNDLE} SOURCES ${ARG_SOURCES} AUDIO ${ARG_LV2_AUDIO}
            CV ${ARG_LV2_CV} ${forwarded})
    endif()
endfunction()

option(QX_LV2 "Build the LV2 bundles that qx_add_plugin(... LV2) asks for (native Linux builds)"
    ON)

# qx_add_lv2_bundle(<target> REVISION <1|2> URI <uri> BUNDLE <name> SOURCES <sources...>
#                   [AUDIO <pins...>] [CV <pins...>] [DESTINATION <dir>]
#                   [COMPONENT <component>] [TEST_ONLY])
#
# Builds the module's sources as an LV2 plug-in: the bundle <current binary dir>/lv2/<name>.lv2/
# holds <name>.so (the module, the frame, the adapter qx_sdk/lv2/QXLv2Plugin.cpp and the host
# core qx::host_core it drives the module through, exporting lv2_descriptor only), manifest.ttl
# and <name>.ttl. The host core's target comes from host/CMakeLists.txt, which every build that
# uses this file adds (this project's, a project pulling it in, the installed SDK's package). The Turtle is written at build time by a
# program built from the same sources, from the module's own descriptions (qx_sdk/lv2/
# QXLv2Ports.h gives the port types). Float inputs are control ports in volts unless named in
# AUDIO or CV (pin names or port symbols); float outputs are audio ports unless named in CV.
# The target <target> builds the whole bundle. Unless TEST_ONLY, the bundle is installed into
# DESTINATION (default <CMAKE_INSTALL_LIBDIR>/lv2) below the install prefix. Only native Linux
# builds make bundles (LV2 plug-ins are native code, and the Turtle is written by running a
# program of the build), and none with -DQX_LV2=OFF; elsewhere this does nothing.
function(qx_add_lv2_bundle target)
    cmake_parse_arguments(ARG "TEST_ONLY" "REVISION;URI;BUNDLE;DESTINATION;COMPONENT"
        "SOURCES;AUDIO;CV" ${ARGN})
    if(NOT ARG_REVISION MATCHES "^[12]$" OR NOT ARG_URI OR NOT ARG_BUNDLE OR NOT ARG_SOURCES)
        message(FATAL_ERROR "qx_add_lv2_bundle(${target}): REVISION 1|2, URI, BUNDLE and SOURCES")
    endif()
    if(NOT QX_LV2 OR CMAKE_CROSSCOMPILING OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
        return()
    endif()
    find_path(QX_LV2_INCLUDE_DIR lv2/core/lv2.h)
    if(NOT QX_LV2_INCLUDE_DIR)
        message(FATAL_ERROR "qx_add_lv2_bundle(${target}): the LV2 headers (Debian: lv2-dev) are "
            "missing; install them or configure with -DQX_LV2=OFF")
    endif()
    set(lv2_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../qx_sdk/lv2)
    set(bundle_dir ${CMAKE_CURRENT_BINARY_DIR}/lv2/${ARG_BUNDLE}.lv2)
    string(JOIN "," audio ${ARG_AUDIO})
    string(JOIN "," cv ${ARG_CV})

    # The binary. The adapter's instantiate catches an allocation failure, so exceptions stay on.
    add_library(${target}_library MODULE ${ARG_SOURCES} ${lv2_dir}/QXLv2Plugin.cpp
        ${lv2_dir}/QXLv2Ports.cpp)
    target_link_libraries(${target}_library PRIVATE qx::sdk_rev${ARG_REVISION} qx::host_core)
    target_include_directories(${target}_library PRIVATE ${QX_LV2_INCLUDE_DIR})
    target_compile_definitions(${target}_library PRIVATE QX_LV2_URI="${ARG_URI}"
        QX_LV2_AUDIO="${audio}" QX_LV2_CV="${cv}")
    set(version_script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    file(WRITE ${version_script} "{ global: lv2_descriptor; local: *; };\n")
    target_link_options(${target}_library PRIVATE -Wl,--version-script=${version_script}
        -Wl,--no-undefined)
    set_target_properties(${target}_library PROPERTIES PREFIX "" SUFFIX ".so"
        OUTPUT_NAME ${ARG_BUNDLE} LIBRARY_OUTPUT_DIRECTORY ${bundle_dir})

    # The Turtle, from a program with the module inside.
    add_executable(${target}_turtle ${ARG_SOURCES} ${lv2_dir}/QXLv2Turtle.cpp
        ${lv2_dir}/QXLv2Ports.cpp)
    target_link_libraries(${target}_turtle PRIVATE qx::sdk_rev${ARG_REVISION})
    set(turtle ${bundle_dir}/manifest.ttl ${bundle_dir}/${ARG_BUNDLE}.ttl)
    add_custom_command(OUTPUT ${turtle}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${bundle_dir}
        COMMAND ${target}_turtle ${bundle_dir} ${ARG_URI} ${ARG_BUNDLE}.so ${ARG_BUNDLE}.ttl
            "${audio}" "${cv}"
        DEPENDS ${target}_turtle
        COMMENT "Writing the Turtle of ${ARG_BUNDLE}.lv2"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${turtle})
    add_dependencies(${target} ${target}_library)

    if(NOT ARG_TEST_ONLY)
        include(GNUInstallDirs)
        if(NOT ARG_DESTINATION)
            set(ARG_DESTINATION ${CMAKE_INSTALL_LIBDIR}/lv2)
        endif()
        if(ARG_COMPONENT)
            set(component COMPONENT ${ARG_COMPONENT})
        endif()
        install(TARGETS ${target}_library LIBRARY
            DESTINATION ${ARG_DESTINATION}/${ARG_BUNDLE}.lv2 ${component})
        install(FILES ${turtle} DESTINATION ${ARG_DESTINATION}/${ARG_BUNDLE}.lv2 ${component})
    endif()
endfunction()
