# GoogleTest: Debian's prebuilt package natively, its shipped sources when cross-compiling.
if(CMAKE_CROSSCOMPILING)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
    find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# qx_add_test(<target> SOURCES <sources...> LIBRARIES <libraries...>)
#
# One executable, registered case by case natively. Under an emulator (wine) each start costs
# seconds, so a cross build registers the whole executable as a single test.
function(qx_add_test target)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} GTest::gtest_main GTest::gmock)
    if(CMAKE_CROSSCOMPILING)
        target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
        add_test(NAME ${target} COMMAND ${target})
    else()
        # Named <executable>.<suite>.<case>: `ctest -R frame_tests_rev2` picks one executable.
        gtest_discover_tests(${target} TEST_PREFIX "${target}." DISCOVERY_TIMEOUT 60)
    endif()
endfunction()

include(QxExportTest)
