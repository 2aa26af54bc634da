# A toolchain file for components built against this package on Linux:
# 64-bit Windows with mingw-w64 GCC (Debian: gcc-mingw-w64-x86-64).
#
#   cmake -S examples/component -B build -DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/mingw-w64-x86_64.cmake
#
# Programs, headers and libraries are looked up only for the target, as
# cross toolchain files commonly do, packages too (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE
# ONLY): so the package's own folder is one of the roots, and on
# CMAKE_PREFIX_PATH, and find_package(Ferolinde) finds it with nothing
# more. A toolchain file of your own that sets CMAKE_FIND_ROOT_PATH needs
# the package's folder among its roots as well.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)

# This file lies in cmake/ of the package.
get_filename_component(_ferolinde_package "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX} "${_ferolinde_package}")
list(APPEND CMAKE_PREFIX_PATH "${_ferolinde_package}")
unset(_ferolinde_package)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
