# The module SDK for a CMake build: the frame as a library per interface revision, compiled in
# the build that uses it (so one installed SDK serves a native and a Windows build alike), and
# qx_add_plugin (QxPlugin.cmake). Included by this project's own build, by a project that pulls
# this one in with add_subdirectory or FetchContent, and by the installed QxSdkConfig.cmake:
#
#   qx::sdk_rev1, qx::sdk_rev2   the frame of interface revision 1 or 2 (headers and sources)
#   qx_add_plugin(...)           a plug-in library on one of them
#
# The frame's files lie in ../qx_sdk from here, in the source tree and in an installed SDK alike.
if(TARGET qx::sdk_rev1)
    return()
endif()

get_filename_component(QX_SDK_DIR ${CMAKE_CURRENT_LIST_DIR}/../qx_sdk ABSOLUTE)

# A module built without a build type would be unoptimised without a word.
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    message(STATUS "QxSdk: no CMAKE_BUILD_TYPE given, building for Release")
    set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

# A module must give the same output bits in every build: no fused multiply-add contraction, and
# SSE2 arithmetic instead of x87 on 32-bit x86 (x87 rounds differently, and a Windows module
# built without these fails the validator's sample-accuracy check).
set(QX_FLOAT_OPTIONS -ffp-contract=off)
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
    list(APPEND QX_FLOAT_OPTIONS -msse2 -mfpmath=sse)
endif()

foreach(revision 1 2)
    add_library(qx_sdk_rev${revision} STATIC EXCLUDE_FROM_ALL
        ${QX_SDK_DIR}/QXModule_base.cpp
        ${QX_SDK_DIR}/QXEventList.cpp
        ${QX_SDK_DIR}/QXEventPool.cpp
        ${QX_SDK_DIR}/QXPinTable.cpp
        ${QX_SDK_DIR}/QXPin.cpp)
    add_library(qx::sdk_rev${revision} ALIAS qx_sdk_rev${revision})
    target_include_directories(qx_sdk_rev${revision} PUBLIC ${QX_SDK_DIR})
    target_compile_definitions(qx_sdk_rev${revision} PUBLIC QX_INTERFACE_REVISION=${revision})
    target_compile_features(qx_sdk_rev${revision} PUBLIC cxx_std_17)
    target_compile_options(qx_sdk_rev${revision} PUBLIC ${QX_FLOAT_OPTIONS})
    # Nothing in the frame throws or catches, and no exception may cross the host boundary.
    target_compile_options(qx_sdk_rev${revision} PRIVATE -fno-exceptions)
    set_target_properties(qx_sdk_rev${revision} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/QxPlugin.cmake)
