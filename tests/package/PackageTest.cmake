# cmake -DSETTINGS=file -DSTEP=Install|Checksums|HeadersAlone|CHost -P PackageTest.cmake
# One step of the package test; SETTINGS (written at configure time) names
# the build folder, the package folder and the tree's compilers.
include(${SETTINGS})

# Runs a command; stops the test with its output when it fails.
function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "${what} failed (${result}):\n  ${command}\n${output}")
    endif()
    message(STATUS "${what}: ok")
    if(output)
        message("${output}")
    endif()
endfunction()

set(warnings -Wall -Wextra -Werror -pedantic)

if(STEP STREQUAL "Install")
    file(REMOVE_RECURSE ${PREFIX})
    # From the build folder, the prefix relative to it, as ./run.sh gives it.
    cmake_path(RELATIVE_PATH PREFIX BASE_DIRECTORY ${BUILD_FOLDER} OUTPUT_VARIABLE relative_prefix)
    run("cmake --install"
        ${CMAKE_COMMAND} -E chdir ${BUILD_FOLDER} ${CMAKE_COMMAND} --install . --prefix ${relative_prefix})
    # What a host developer builds against, beside the DLL.
    foreach(needed Ferolinde.dll USAGE.txt SHA256SUMS lib/libFerolinde.dll.a lib/Ferolinde.def
                   include/Ferolinde.h include/FerolindeExports.h include/PluginError.h include/symbol/HostRecords.h)
        if(NOT EXISTS ${PREFIX}/${needed})
            message(FATAL_ERROR "the package lacks ${needed}")
        endif()
    endforeach()

elseif(STEP STREQUAL "Checksums")
    # One line per file of the package but SHA256SUMS itself, sorted by
    # path, each with the file's hash.
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${PREFIX} ${PREFIX}/*)
    list(REMOVE_ITEM files SHA256SUMS)
    list(SORT files)
    file(STRINGS ${PREFIX}/SHA256SUMS lines)
    set(listed "")
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "^([0-9a-f]+)  (.+)$")
            message(FATAL_ERROR "not a sha256sum line: '${line}'")
        endif()
        set(path ${CMAKE_MATCH_2})
        set(hash ${CMAKE_MATCH_1})
        file(SHA256 ${PREFIX}/${path} actual)
        if(NOT hash STREQUAL actual)
            message(FATAL_ERROR "SHA256SUMS gives ${hash} for ${path}, which hashes to ${actual}")
        endif()
        list(APPEND listed ${path})
    endforeach()
    if(NOT listed STREQUAL files)
        message(FATAL_ERROR "SHA256SUMS lists\n  ${listed}\nbut the package holds, in order,\n  ${files}")
    endif()
    list(LENGTH files count)
    message(STATUS "SHA256SUMS: all ${count} files, in order, with their hashes: ok")

elseif(STEP STREQUAL "HeadersAlone")
    file(GLOB_RECURSE headers RELATIVE ${PREFIX}/include ${PREFIX}/include/*.h)
    if(NOT headers)
        message(FATAL_ERROR "no headers in ${PREFIX}/include")
    endif()
    foreach(header IN LISTS headers)
        string(MAKE_C_IDENTIFIER ${header} name)
        set(source ${WORK}/alone/${name}.c)
        file(WRITE ${source} "#include \"${header}\"\n")
        run("${header} alone as C11"
            ${C_COMPILER} -x c -std=c11 ${warnings} -fsyntax-only -I${PREFIX}/include ${source})
        run("${header} alone as C++11"
            ${CXX_COMPILER} -x c++ -std=c++11 ${warnings} -fsyntax-only -I${PREFIX}/include ${source})
    endforeach()

elseif(STEP STREQUAL "CHost")
    # The package's headers and import library, nothing of the source tree.
    set(program ${WORK}/host/PackageHost.exe)
    file(REMOVE_RECURSE ${WORK}/host)
    file(MAKE_DIRECTORY ${WORK}/host)
    run("building the C host"
        ${C_COMPILER} -std=c11 ${warnings} -I${PREFIX}/include ${HOST_SOURCE} -L${PREFIX}/lib -lFerolinde
        ${LINKER_FLAGS} -o ${program})
    file(COPY ${PREFIX}/Ferolinde.dll DESTINATION ${WORK}/host)
    run("the C host under Wine" ${WINE_RUN} ${program})

else()
    message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
