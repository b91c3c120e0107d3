# qx_add_export_test(<plug-in target> <expected file name>)
#
# Registers a test that reads the built plug-in's dynamic symbol table. A Windows DLL must carry
# the expected file name in its export table, export `main` and nothing else, and import system
# DLLs only: the C++ runtime and its threads are linked in, since a host's machine has none of
# MinGW's DLLs. Elsewhere the shared object must export `main` and nothing else.
#
# Run as a script (cmake -P) this file performs the check: -DPLUGIN=<file> -DEXPECTED_NAME=<name>
# -DTOOL=<objdump or nm>.

if(CMAKE_SCRIPT_MODE_FILE)
    if(EXPECTED_NAME)
        execute_process(COMMAND ${TOOL} -p ${PLUGIN} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
    else()
        execute_process(COMMAND ${TOOL} -D --defined-only ${PLUGIN}
            OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
    endif()
    if(failed)
        message(FATAL_ERROR "${TOOL} cannot read ${PLUGIN}")
    endif()
    string(REPLACE ";" "," dump "${dump}")
    string(REPLACE "\n" ";" lines "${dump}")

    set(exports "")
    set(imports "")
    set(table_name "")
    set(in_name_table FALSE)
    foreach(line IN LISTS lines)
        if(EXPECTED_NAME)
            if(line MATCHES "^Name[ \t]+[0-9a-fA-F]+ (.+)$")
                set(table_name "${CMAKE_MATCH_1}")
            elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
                set(in_name_table TRUE)
            elseif(in_name_table AND line MATCHES "^[ \t]+\\[ *[0-9]+\\] (.+)$")
                list(APPEND exports "${CMAKE_MATCH_1}")
            elseif(in_name_table)
                set(in_name_table FALSE)
            endif()
            if(line MATCHES "DLL Name: (.+)$")
                list(APPEND imports "${CMAKE_MATCH_1}")
            endif()
        elseif(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
            list(APPEND exports "${CMAKE_MATCH_1}")
        endif()
    endforeach()

    set(faults "")
    if(NOT exports STREQUAL "main")
        list(APPEND faults "exports [${exports}] instead of [main] alone")
    endif()
    if(EXPECTED_NAME)
        if(NOT table_name STREQUAL EXPECTED_NAME)
            list(APPEND faults "export table names '${table_name}' instead of '${EXPECTED_NAME}'")
        endif()
        foreach(import IN LISTS imports)
            string(TOLOWER "${import}" import_lower)
            if(NOT import_lower MATCHES
                    "^(kernel32|user32|advapi32|msvcrt|ntdll|ucrtbase|api-ms-win-[a-z0-9-]+)\\.dll$")
                list(APPEND faults "imports ${import}, not a system DLL")
            endif()
        endforeach()
        if(NOT imports)
            list(APPEND faults "no import table found")
        endif()
    endif()
    if(faults)
        # Printed unformatted: FATAL_ERROR text is wrapped, which hides it from log searches.
        list(JOIN faults "; " faults)
        message(NOTICE "${PLUGIN}: ${faults}")
        message(FATAL_ERROR "export check failed")
    endif()
    message(STATUS "${PLUGIN}: exports main only; imports [${imports}]")
    return()
endif()

set(QX_EXPORT_TEST_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(qx_add_export_test target file_name)
    if(WIN32)
        set(arguments -DTOOL=${CMAKE_OBJDUMP} -DEXPECTED_NAME=${file_name})
    else()
        set(arguments -DTOOL=${CMAKE_NM})
    endif()
    add_test(NAME ${target}_exports
        COMMAND ${CMAKE_COMMAND} ${arguments} -DPLUGIN=$<TARGET_FILE:${target}>
                -P ${QX_EXPORT_TEST_SCRIPT})
endfunction()
