# The package for host developers: cmake --install, cpack -G ZIP.
set(FEROLINDE_PACKAGE_NAME "Ferolinde-${PROJECT_VERSION}-win64")
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX "${CMAKE_BINARY_DIR}/package/${FEROLINDE_PACKAGE_NAME}" CACHE PATH
        "Where cmake --install puts the package folder" FORCE)
endif()
install(FILES $<TARGET_FILE:Ferolinde> DESTINATION .)
install(PROGRAMS $<TARGET_FILE:plughost> DESTINATION .)
install(FILES tools/plughost/USAGE.txt DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/Ferolinde.h ${CMAKE_SOURCE_DIR}/FerolindeExports.h ${CMAKE_SOURCE_DIR}/PluginError.h
        DESTINATION include)
install(FILES ${CMAKE_SOURCE_DIR}/symbol/HostRecords.h DESTINATION include/symbol)
# The import library, for hosts that link the DLL (mingw, clang), and the
# export table, from which other toolchains make theirs.
install(FILES $<TARGET_LINKER_FILE:Ferolinde> ${CMAKE_SOURCE_DIR}/Ferolinde.def DESTINATION lib)
# Last: it lists what the rules above installed.
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/WriteChecksums.cmake)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Ferolinde)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ferolinde.dll, a component plug-in, with plughost and the host headers")
set(CPACK_PACKAGE_FILE_NAME ${FEROLINDE_PACKAGE_NAME})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
