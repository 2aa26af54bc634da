# The plug-in's own headers (plugin/: its module state, failures, text/ and
# symbol/) stay inside its folder: hosts, components, plughost and the tests
# that call the exports see only include/ and hostsupport/. The build's
# include folders already refuse a plain name; this also catches a path that
# reaches in (../plugin/X.h, plugin/symbol/X.h). The tests of module state
# (tests/internal/) and the benchmark link the plug-in's code and include
# its headers on purpose.
#   cmake -DSOURCE=<the tree> -P PluginLayoutTest.cmake
cmake_minimum_required(VERSION 3.25)
set(allowed tests/internal bench)
list(JOIN allowed " and " allowed_text)

file(GLOB_RECURSE plugin_headers "${SOURCE}/plugin/*.h")
set(names "")
foreach(header ${plugin_headers})
    get_filename_component(name "${header}" NAME)
    list(APPEND names "${name}")
endforeach()
if(NOT names)
    message(FATAL_ERROR "no header in ${SOURCE}/plugin")
endif()

# Every folder of the tree but the plug-in's, the build trees and git's.
file(GLOB folders LIST_DIRECTORIES true RELATIVE "${SOURCE}" "${SOURCE}/*")
set(sources "")
foreach(folder ${folders})
    if(IS_DIRECTORY "${SOURCE}/${folder}" AND NOT folder MATCHES "^(plugin|build.*|\\..*)$")
        file(GLOB_RECURSE found RELATIVE "${SOURCE}" "${SOURCE}/${folder}/*.h" "${SOURCE}/${folder}/*.c"
             "${SOURCE}/${folder}/*.cpp" "${SOURCE}/${folder}/*.rc")
        list(APPEND sources ${found})
    endif()
endforeach()

set(problems "")
foreach(source ${sources})
    set(skip FALSE)
    foreach(folder ${allowed})
        if(source MATCHES "^${folder}/")
            set(skip TRUE)
        endif()
    endforeach()
    if(skip)
        continue()
    endif()
    file(STRINGS "${SOURCE}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line ${includes})
        string(REGEX REPLACE "^[^\"<]*[\"<]([^\">]*)[\">].*$" "\\1" included "${line}")
        get_filename_component(name "${included}" NAME)
        if(included MATCHES "(^|/)plugin/" OR name IN_LIST names)
            string(APPEND problems "  ${source} includes ${included}, a header of plugin/\n")
        endif()
    endforeach()
endforeach()
if(problems)
    message(FATAL_ERROR "only plugin/, ${allowed_text} may include the plug-in's own headers:\n${problems}")
endif()
list(JOIN names ", " names)
message(STATUS "no file outside plugin/, ${allowed_text} includes ${names}")
