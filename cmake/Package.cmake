# The package for host developers: cmake --build build --target ferolinde_package
# (or cmake --install build --prefix FOLDER for the folder alone).
set(FEROLINDE_PACKAGE_NAME "Ferolinde-${PROJECT_VERSION}-win64")
set(FEROLINDE_PACKAGE_FOLDER ${CMAKE_BINARY_DIR}/package/${FEROLINDE_PACKAGE_NAME})
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX "${FEROLINDE_PACKAGE_FOLDER}" CACHE PATH
        "Where cmake --install puts the package folder" FORCE)
endif()
install(FILES $<TARGET_FILE:Ferolinde> DESTINATION .)
install(PROGRAMS $<TARGET_FILE:plughost> DESTINATION .)
install(FILES $<TARGET_FILE:Ferolinde>.debug $<TARGET_FILE:plughost>.debug DESTINATION debug)
install(FILES tools/plughost/USAGE.txt DESTINATION .)
install(FILES ${FEROLINDE_INCLUDE}/Ferolinde.h ${FEROLINDE_INCLUDE}/FerolindeExports.h ${FEROLINDE_INCLUDE}/PluginError.h
              ${FEROLINDE_INCLUDE}/PluginErrorRuntime.h
        DESTINATION include)
install(FILES ${FEROLINDE_INCLUDE}/symbol/HostRecords.h DESTINATION include/symbol)
# The import library, for hosts that link the DLL (mingw, clang), and the
# export table, from which other toolchains make theirs.
install(FILES $<TARGET_LINKER_FILE:Ferolinde> ${FEROLINDE_DEF} DESTINATION lib)
# The host that USAGE.txt builds.
install(FILES ${CMAKE_SOURCE_DIR}/examples/host.c DESTINATION examples)
# The component that USAGE.txt starts from, and its export table (made from
# Ferolinde.def by the root CMakeLists.txt).
install(FILES ${FEROLINDE_COMPONENT_DEF} DESTINATION lib)
install(FILES ${CMAKE_SOURCE_DIR}/examples/component/CMakeLists.txt ${CMAKE_SOURCE_DIR}/examples/component/Attenuator.c
              ${CMAKE_SOURCE_DIR}/examples/component/Attenuator.rc ${CMAKE_SOURCE_DIR}/examples/component/Attenuator.bmp
        DESTINATION examples/component)
# A component author's kit on Linux: plughost.exe as a command, under Wine
# with the build tree's start-up settings (bin/wine-run.sh), and the
# toolchain file the template's instructions build with.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/plughost/bin/plughost ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh DESTINATION bin)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/mingw-w64-x86_64.cmake DESTINATION cmake)
# For build systems: find_package(Ferolinde CONFIG) and pkg-config ferolinde.
# Both find the package from their own place in it, so that no installed
# file holds a path of this machine.
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/FerolindeConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/ferolinde.pc.in ${CMAKE_BINARY_DIR}/generated/ferolinde.pc @ONLY)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/FerolindeConfig.cmake
              ${CMAKE_BINARY_DIR}/generated/FerolindeConfigVersion.cmake
        DESTINATION lib/cmake/Ferolinde)
install(FILES ${CMAKE_BINARY_DIR}/generated/ferolinde.pc DESTINATION lib/pkgconfig)
# Last: it lists what the rules above installed.
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/WriteChecksums.cmake)

# The package target: the folder as cmake --install makes it, afresh, and
# the same files as a ZIP that is byte for byte the same on every rebuild
# of a commit.
add_custom_target(ferolinde_package
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${FEROLINDE_PACKAGE_FOLDER}
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${FEROLINDE_PACKAGE_FOLDER}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/package_zip.py ${FEROLINDE_PACKAGE_FOLDER}
            ${FEROLINDE_PACKAGE_FOLDER}.zip ${CMAKE_SOURCE_DIR}
    DEPENDS Ferolinde plughost
    COMMENT "Packaging ${FEROLINDE_PACKAGE_NAME}.zip"
    VERBATIM)
