# find_package(QxSdk): the installed module SDK (QxSdkInstall.cmake lays it out).
#   qx::sdk_rev1, qx::sdk_rev2   the frame, compiled in the calling build
#   qx_add_plugin(...)           a plug-in library on it (QxPlugin.cmake)
#   qx::host                     the host library, for a module's tests
#   qx::host_core                the host core without the file loader, in every LV2 bundle
include(${CMAKE_CURRENT_LIST_DIR}/QxSdk.cmake)

if(NOT TARGET qx::host)
    add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../host ${CMAKE_BINARY_DIR}/qx_sdk_host
        EXCLUDE_FROM_ALL)
endif()

# QXHOST_COMMAND: qxhost for the platform this build targets (the Windows one through the
# toolchain's emulator, wine), so that a test can run `qxhost validate` on the built plug-in;
# unset when the SDK holds none for it.
get_filename_component(qx_prefix ${CMAKE_CURRENT_LIST_DIR}/../../.. ABSOLUTE)
if(CMAKE_CROSSCOMPILING AND WIN32 AND EXISTS ${qx_prefix}/bin/qxhost.exe)
    set(QXHOST_COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${qx_prefix}/bin/qxhost.exe)
elseif(NOT CMAKE_CROSSCOMPILING AND EXISTS ${qx_prefix}/bin/qxhost)
    set(QXHOST_COMMAND ${qx_prefix}/bin/qxhost)
endif()
