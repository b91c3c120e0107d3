# Compiler settings shared by every target of this project. The float options of the modules
# (QxSdk.cmake) apply to the tools and tests too, whose reference computations must round as the
# plug-ins do.
option(QX_WERROR "Treat compiler warnings as errors" OFF)

add_compile_options(-Wall -Wextra ${QX_FLOAT_OPTIONS})
if(QX_WERROR)
    add_compile_options(-Werror)
endif()

# qx_dist_destination(<variable> <folder>)
#
# Where one of this project's plug-ins is installed below the prefix (the README installs into
# dist/): win32/ holds every Windows file, whose names differ; elsewhere each plug-in gets
# <platform>/<folder>/, since their stems collide.
function(qx_dist_destination variable folder)
    if(WIN32)
        set(${variable} win32 PARENT_SCOPE)
    else()
        string(TOLOWER ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}/${folder} destination)
        set(${variable} ${destination} PARENT_SCOPE)
    endif()
endfunction()
