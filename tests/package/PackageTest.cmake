# cmake -DSETTINGS=file -DSTEP=Install|Checksums|HeadersAlone|CHost|FindPackage|Component|PkgConfig|AuthorKit
#       -P PackageTest.cmake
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

# The package copied to a folder of the step's own, away from where it was
# installed: what finds it there can only have found it from inside.
function(copy_package folder)
    file(REMOVE_RECURSE ${folder})
    file(MAKE_DIRECTORY ${folder})
    file(COPY ${PREFIX}/ DESTINATION ${folder}/Ferolinde)
endfunction()

# Runs the example host in its folder, which holds Ferolinde.dll beside it.
function(run_host program)
    get_filename_component(folder ${program} DIRECTORY)
    if(NOT EXISTS ${folder}/Ferolinde.dll)
        message(FATAL_ERROR "no Ferolinde.dll beside ${program}")
    endif()
    run("the example host under Wine" ${WINE_RUN} ${program})
endfunction()

# Runs the package's plughost check on a component, which must pass with
# exit status 0 and no warning.
function(check_component package component)
    if(NOT EXISTS ${component})
        message(FATAL_ERROR "no ${component} was built")
    endif()
    execute_process(COMMAND ${WINE_RUN} ${package}/plughost.exe check ${ARGN} ${component}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    message("${output}")
    string(JOIN " " command plughost check ${ARGN} ${component})
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${command} gave exit status ${result}, not 0")
    endif()
    if(NOT output MATCHES "\n(Summary: [0-9]+ passed, 0 failed, 0 warnings)")
        message(FATAL_ERROR "${command} gave a warning, or no summary line")
    endif()
    message(STATUS "${command}: ${CMAKE_MATCH_1}: ok")
endfunction()

if(STEP STREQUAL "Install")
    file(REMOVE_RECURSE ${PREFIX})
    # From the build folder, the prefix relative to it, as ./run.sh gives it.
    cmake_path(RELATIVE_PATH PREFIX BASE_DIRECTORY ${BUILD_FOLDER} OUTPUT_VARIABLE relative_prefix)
    run("cmake --install"
        ${CMAKE_COMMAND} -E chdir ${BUILD_FOLDER} ${CMAKE_COMMAND} --install . --prefix ${relative_prefix})
    # What a host developer builds against, beside the DLL.
    foreach(needed Ferolinde.dll USAGE.txt SHA256SUMS lib/libFerolinde.dll.a lib/Ferolinde.def
                   include/Ferolinde.h include/FerolindeExports.h include/PluginError.h include/PluginErrorRuntime.h
                   include/symbol/HostRecords.h bin/plughost bin/wine-run.sh cmake/mingw-w64-x86_64.cmake
                   examples/host.c examples/component/CMakeLists.txt examples/component/Attenuator.c
                   lib/FerolindeComponent.def lib/cmake/Ferolinde/FerolindeConfig.cmake
                   lib/cmake/Ferolinde/FerolindeConfigVersion.cmake lib/pkgconfig/ferolinde.pc)
        if(NOT EXISTS ${PREFIX}/${needed})
            message(FATAL_ERROR "the package lacks ${needed}")
        endif()
    endforeach()
    # Unpacked anywhere, it works: no file names a folder of this machine.
    # A folder is named only by a path of its own, never by the tail of a
    # longer one: a tree in /src is not named by ".../winpthreads/src", which
    # the static libraries leave in the debug files. The deepest folder goes
    # first, so that a match names it.
    set(folders "")
    foreach(folder ${PREFIX} ${BUILD_FOLDER} ${SOURCE_FOLDER})
        string(REGEX REPLACE "([][+.*?()|^$\\])" "\\\\\\1" folder "${folder}")
        list(APPEND folders "${folder}")
    endforeach()
    list(JOIN folders "|" folders)
    set(name_character "A-Za-z0-9._+-")
    set(path_of_its_own "(^|[^${name_character}/])(${folders})([^${name_character}]|$)")
    file(GLOB_RECURSE files LIST_DIRECTORIES false ${PREFIX}/*)
    foreach(file IN LISTS files)
        # The file's printable strings, split at every other byte.
        file(STRINGS ${file} named ENCODING UTF-8 REGEX "${path_of_its_own}")
        if(named)
            list(GET named 0 first)
            string(REGEX MATCH "${path_of_its_own}" ignored "${first}")
            message(FATAL_ERROR "${file} names the folder ${CMAKE_MATCH_2}: \"${first}\"")
        endif()
    endforeach()
    message(STATUS "no installed file names ${SOURCE_FOLDER}, ${BUILD_FOLDER} or ${PREFIX}: ok")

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
    # Every header in three files of one DLL, two in C11 and one in C++11:
    # no header defines anything that two files including it both define.
    set(every "")
    foreach(header IN LISTS headers)
        string(APPEND every "#include \"${header}\"\n")
    endforeach()
    set(objects "")
    foreach(file first.c second.c third.cpp)
        string(MAKE_C_IDENTIFIER ${file} name)
        file(WRITE ${WORK}/together/${file} "${every}extern int ${name}(void);\nint ${name}(void) { return 0; }\n")
        if(file MATCHES "cpp$")
            set(compile ${CXX_COMPILER} -std=c++11)
        else()
            set(compile ${C_COMPILER} -std=c11)
        endif()
        run("every header in ${file}"
            ${compile} ${warnings} -I${PREFIX}/include -c ${WORK}/together/${file} -o ${WORK}/together/${name}.o)
        list(APPEND objects ${WORK}/together/${name}.o)
    endforeach()
    run("the three files linked into one DLL"
        ${CXX_COMPILER} -shared ${objects} ${LINKER_FLAGS} -o ${WORK}/together/together.dll)

elseif(STEP STREQUAL "CHost")
    # By file names, from the package folder, as USAGE.txt compiles it.
    set(program ${WORK}/CHost/host.exe)
    file(REMOVE_RECURSE ${WORK}/CHost)
    file(MAKE_DIRECTORY ${WORK}/CHost)
    run("building the example host by file names"
        ${CMAKE_COMMAND} -E chdir ${PREFIX}
        ${C_COMPILER} -std=c11 ${warnings} -Iinclude examples/host.c -Llib -lFerolinde ${LINKER_FLAGS} -o ${program})
    file(COPY ${PREFIX}/Ferolinde.dll DESTINATION ${WORK}/CHost)
    run_host(${program})

elseif(STEP STREQUAL "FindPackage")
    # A CMake project of a host developer's, with the tree's toolchain:
    # find_package finds the package through CMAKE_PREFIX_PATH, and the
    # imported target brings the headers, the import library and the DLL.
    set(folder ${WORK}/FindPackage)
    copy_package(${folder})
    file(COPY ${folder}/Ferolinde/examples/host.c DESTINATION ${folder}/project)
    file(WRITE ${folder}/project/CMakeLists.txt [=[
cmake_minimum_required(VERSION 3.21)
project(FerolindeHost C)
find_package(Ferolinde 16.0 CONFIG REQUIRED)
add_executable(host host.c)
set_target_properties(host PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(host PRIVATE -Wall -Wextra -Werror -pedantic)
target_link_libraries(host PRIVATE Ferolinde::Ferolinde)
add_custom_command(TARGET host POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_RUNTIME_DLLS:host> $<TARGET_FILE_DIR:host>
    COMMAND_EXPAND_LISTS)
]=])
    run("configuring a project with find_package(Ferolinde)"
        ${CMAKE_COMMAND} -S ${folder}/project -B ${folder}/build -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
        -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${folder}/Ferolinde)
    run("building it against Ferolinde::Ferolinde" ${CMAKE_COMMAND} --build ${folder}/build)
    run_host(${folder}/build/host.exe)

elseif(STEP STREQUAL "Component")
    # A component author's start: the package's example component, copied
    # out of the package and built against it through find_package, then
    # by file names as USAGE.txt builds it. The package's own plughost check
    # passes the first on every rule, and the second on its export table
    # and imports.
    set(folder ${WORK}/Component)
    copy_package(${folder})
    file(COPY ${folder}/Ferolinde/examples/component/ DESTINATION ${folder}/project)
    run("configuring the example component with find_package(Ferolinde)"
        ${CMAKE_COMMAND} -S ${folder}/project -B ${folder}/build -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
        -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${folder}/Ferolinde
        -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
    run("building it against Ferolinde::Headers" ${CMAKE_COMMAND} --build ${folder}/build)
    check_component(${folder}/Ferolinde ${folder}/build/Attenuator.dll)

    # Into build/ of the package folder, where USAGE.txt's next command looks.
    file(MAKE_DIRECTORY ${folder}/Ferolinde/build)
    run("compiling its resources by file names"
        ${CMAKE_COMMAND} -E chdir ${folder}/Ferolinde
        ${RC_COMPILER} examples/component/Attenuator.rc -o build/Attenuator.res.o)
    run("building it by file names"
        ${CMAKE_COMMAND} -E chdir ${folder}/Ferolinde
        ${C_COMPILER} -std=c11 ${warnings} -shared -static -Iinclude examples/component/Attenuator.c
        build/Attenuator.res.o lib/FerolindeComponent.def -luser32 -lgdi32 ${LINKER_FLAGS} -o build/Attenuator.dll)
    check_component(${folder}/Ferolinde ${folder}/Ferolinde/build/Attenuator.dll --only binary)

elseif(STEP STREQUAL "PkgConfig")
    if(NOT PKGCONF)
        message(FATAL_ERROR "No pkgconf: run scripts/setup.sh as root, or apt-get install pkgconf")
    endif()
    set(folder ${WORK}/PkgConfig)
    copy_package(${folder})
    set(pkgconf ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${folder}/Ferolinde/lib/pkgconfig ${PKGCONF})
    execute_process(COMMAND ${pkgconf} --modversion ferolinde OUTPUT_VARIABLE version
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${pkgconf} --cflags --libs ferolinde OUTPUT_VARIABLE flags
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    message(STATUS "pkg-config ferolinde: version ${version}; ${flags}")
    if(NOT version STREQUAL "16.0")
        message(FATAL_ERROR "pkg-config gives version '${version}', not 16.0")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    foreach(flag IN LISTS flags)
        if(NOT flag MATCHES "^(-I)?${folder}/Ferolinde/")
            message(FATAL_ERROR "pkg-config's '${flag}' lies outside the package at ${folder}/Ferolinde")
        endif()
    endforeach()
    file(MAKE_DIRECTORY ${folder}/host)
    run("building the example host with pkg-config's flags"
        ${C_COMPILER} -std=c11 ${warnings} ${folder}/Ferolinde/examples/host.c ${flags} ${LINKER_FLAGS}
        -o ${folder}/host/host.exe)
    file(COPY ${folder}/Ferolinde/Ferolinde.dll DESTINATION ${folder}/host)
    run_host(${folder}/host/host.exe)

elseif(STEP STREQUAL "AuthorKit")
    # A component author on Linux, from the package's ZIP as unpacked: in
    # the package folder, the template built with the package's toolchain
    # file (which sets CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY) and checked
    # through bin/plughost, as USAGE.txt gives the commands; then a folder
    # run's repeat line, run as printed by a POSIX shell. bin/plughost's
    # Wine prefix goes to the cache folder, here XDG_CACHE_HOME under the
    # step's folder, as HOME is: nothing is written into the user's.
    set(folder ${WORK}/AuthorKit)
    file(REMOVE_RECURSE ${folder})
    copy_package(${folder}/packed)
    run("packing the package as its ZIP"
        ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=315532800
        ${PYTHON} ${SOURCE_FOLDER}/scripts/package_zip.py ${folder}/packed/Ferolinde ${folder}/Ferolinde.zip
        ${SOURCE_FOLDER})
    file(MAKE_DIRECTORY ${folder}/unpacked ${folder}/home)
    run("unpacking it" ${CMAKE_COMMAND} -E chdir ${folder}/unpacked ${CMAKE_COMMAND} -E tar xf ${folder}/Ferolinde.zip)
    set(package ${folder}/unpacked/Ferolinde)
    foreach(program bin/plughost bin/wine-run.sh)
        execute_process(COMMAND test -x ${package}/${program} RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "${program} is not executable as the ZIP unpacks it")
        endif()
    endforeach()
    set(user ${CMAKE_COMMAND} -E env HOME=${folder}/home XDG_CACHE_HOME=${folder}/cache --unset=PLUGHOST_WINEPREFIX)

    run("configuring the template with cmake/mingw-w64-x86_64.cmake"
        ${CMAKE_COMMAND} -E chdir ${package}
        ${CMAKE_COMMAND} -S examples/component -B build -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
        -DCMAKE_TOOLCHAIN_FILE=${package}/cmake/mingw-w64-x86_64.cmake -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
    file(STRINGS ${package}/build/CMakeCache.txt found REGEX "^Ferolinde_DIR:")
    if(NOT found STREQUAL "Ferolinde_DIR:PATH=${package}/lib/cmake/Ferolinde")
        message(FATAL_ERROR "find_package(Ferolinde) found '${found}', not the unpacked package")
    endif()
    run("building it" ${CMAKE_COMMAND} --build ${package}/build)
    execute_process(COMMAND ${user} ${CMAKE_COMMAND} -E chdir ${package} bin/plughost check build/Attenuator.dll
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    message("${output}")
    if(NOT result EQUAL 0 OR NOT output MATCHES "\n(Summary: [0-9]+ passed, 0 failed, 0 warnings)")
        message(FATAL_ERROR "bin/plughost check build/Attenuator.dll gave exit status ${result}, or a warning")
    endif()
    message(STATUS "bin/plughost check build/Attenuator.dll: ${CMAKE_MATCH_1}: ok")
    if(NOT EXISTS ${folder}/cache/ferolinde/wineprefix/system.reg OR EXISTS ${folder}/home/.wine)
        message(FATAL_ERROR "bin/plughost made no Wine prefix in ${folder}/cache/ferolinde, or one in HOME")
    endif()

    # A broken component in a folder: its repeat line runs as printed. Now
    # with the prefix named by PLUGHOST_WINEPREFIX, relative to the current
    # folder, and the cache folder elsewhere: nothing goes there.
    if(NOT EXISTS ${BROKEN_COMPONENT})
        message(FATAL_ERROR "no ${BROKEN_COMPONENT}: build the tree's test components first")
    endif()
    set(user ${CMAKE_COMMAND} -E env HOME=${folder}/home XDG_CACHE_HOME=${folder}/unused
             PLUGHOST_WINEPREFIX=../../cache/ferolinde/wineprefix)
    file(COPY ${BROKEN_COMPONENT} DESTINATION "${package}/my components")
    execute_process(COMMAND ${user} ${CMAKE_COMMAND} -E chdir ${package}
                            bin/plughost check --only buffers.text-sizes "my components"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(NOT result EQUAL 6 OR NOT output MATCHES "\n +repeat: +([^\n]+)")
        message(FATAL_ERROR "a folder with a broken component gave exit status ${result}, or no repeat line:\n"
                            "${output}${errors}")
    endif()
    set(repeat "${CMAKE_MATCH_1}")
    message(STATUS "repeat line: ${repeat}")
    if(NOT repeat MATCHES "^bin/plughost check .* 'my components/Component-text-off-by-one.dll'$")
        message(FATAL_ERROR "the repeat line names another command or path: ${repeat}")
    endif()
    execute_process(COMMAND ${user} ${CMAKE_COMMAND} -E chdir ${package} sh -c "${repeat}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(NOT result EQUAL 6 OR NOT output MATCHES "FAILED +buffers\\.text-sizes ")
        message(FATAL_ERROR "the repeat line, run by sh, gave exit status ${result}:\n${output}${errors}")
    endif()
    message(STATUS "the repeat line, run by sh as printed, fails the same rule: ok")
    if(EXISTS ${folder}/unused)
        message(FATAL_ERROR "bin/plughost wrote into the cache folder, though PLUGHOST_WINEPREFIX named another")
    endif()

else()
    message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
