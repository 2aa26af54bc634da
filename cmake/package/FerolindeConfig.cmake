# find_package(Ferolinde CONFIG): the imported target Ferolinde::Ferolinde,
# Ferolinde.dll with its import library and the headers of this package.
# Every path is taken from where this file lies (lib/cmake/Ferolinde), so
# the package folder works wherever it was unpacked.
get_filename_component(_ferolinde_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET Ferolinde::Ferolinde)
    add_library(Ferolinde::Ferolinde SHARED IMPORTED)
    set_target_properties(Ferolinde::Ferolinde PROPERTIES
        IMPORTED_LOCATION "${_ferolinde_prefix}/Ferolinde.dll"
        IMPORTED_IMPLIB "${_ferolinde_prefix}/lib/libFerolinde.dll.a"
        INTERFACE_INCLUDE_DIRECTORIES "${_ferolinde_prefix}/include")
endif()
unset(_ferolinde_prefix)
