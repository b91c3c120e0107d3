# Compiler settings shared by every target. The plug-ins must produce the same output bits in
# every build: no fused multiply-add contraction, and SSE2 instead of x87 arithmetic on 32-bit x86.
option(QX_WERROR "Treat compiler warnings as errors" OFF)

add_compile_options(-Wall -Wextra -ffp-contract=off)
if(QX_WERROR)
    add_compile_options(-Werror)
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
    add_compile_options(-msse2 -mfpmath=sse)
endif()

# Where built plug-ins are installed below the install prefix (the README installs into dist/).
if(WIN32)
    set(QX_PLATFORM_DIR win32)
else()
    set(QX_PLATFORM_DIR ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
    string(TOLOWER ${QX_PLATFORM_DIR} QX_PLATFORM_DIR)
endif()
