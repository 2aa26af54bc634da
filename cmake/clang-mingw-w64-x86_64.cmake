# Cross-compile for 64-bit Windows with clang and lld, against the C and C++
# libraries of the posix-thread mingw-w64 GCC: a second, independent reading
# of the same code as cmake/mingw-w64-x86_64.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${MINGW_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${MINGW_PREFIX})
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)

# clang does not find the mingw C++ library by itself. It sits where the
# posix GCC keeps libgcc.a (the win32 GCC's folder lacks std::thread).
execute_process(COMMAND ${MINGW_PREFIX}-g++-posix -print-libgcc-file-name
                OUTPUT_VARIABLE MINGW_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE MINGW_LIBGCC_RESULT)
if(NOT MINGW_LIBGCC_RESULT EQUAL 0 OR NOT EXISTS "${MINGW_LIBGCC}")
    message(FATAL_ERROR "No posix mingw-w64 GCC: run scripts/setup.sh as root, or apt-get install g++-mingw-w64-x86-64")
endif()
get_filename_component(MINGW_GCC_FOLDER "${MINGW_LIBGCC}" DIRECTORY)
set(CMAKE_CXX_FLAGS_INIT
    "-isystem ${MINGW_GCC_FOLDER}/include/c++ -isystem ${MINGW_GCC_FOLDER}/include/c++/${MINGW_PREFIX}")
set(MINGW_LINK_FLAGS "-fuse-ld=lld -L${MINGW_GCC_FOLDER} -Wl,-Bstatic -lpthread")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${MINGW_LINK_FLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${MINGW_LINK_FLAGS}")

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
