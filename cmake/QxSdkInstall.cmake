# What `cmake --install <build> --component sdk` puts below the prefix, for module authors
# outside this repository (docs/writing-a-module.md):
#
#   share/QxSdk/cmake/         the package: find_package(QxSdk) gives qx::sdk_rev1,
#                              qx::sdk_rev2, qx::host and qx_add_plugin
#   share/QxSdk/qx_sdk/        the frame's headers and sources, compiled in the module's build
#   share/QxSdk/host/          the host library's sources, for a module's tests
#   share/QxSdk/template/      the files qx-new-module writes
#   share/QxSdk/toolchain-i686-w64-mingw32.cmake    the Windows cross build
#   bin/qx-new-module, bin/qxhost (bin/qxhost.exe from the win32 build)
#
# Everything but qxhost is source, so the same prefix serves a native and a Windows build.
include(CMakePackageConfigHelpers)
set(package_dir share/QxSdk)

install(DIRECTORY qx_sdk/ DESTINATION ${package_dir}/qx_sdk COMPONENT sdk)
install(DIRECTORY host/ DESTINATION ${package_dir}/host COMPONENT sdk)
install(DIRECTORY template/ DESTINATION ${package_dir}/template COMPONENT sdk)
install(FILES cmake/toolchain-i686-w64-mingw32.cmake DESTINATION ${package_dir} COMPONENT sdk)
install(PROGRAMS scripts/qx-new-module DESTINATION bin COMPONENT sdk)

write_basic_package_version_file(${PROJECT_BINARY_DIR}/QxSdkConfigVersion.cmake
    COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES
        cmake/QxSdkConfig.cmake
        cmake/QxSdk.cmake
        cmake/QxPlugin.cmake
        ${PROJECT_BINARY_DIR}/QxSdkConfigVersion.cmake
    DESTINATION ${package_dir}/cmake COMPONENT sdk)
