# find_package(Ferolinde CONFIG): for hosts, the imported target
# Ferolinde::Ferolinde, Ferolinde.dll with its import library and the
# headers of this package; for components, Ferolinde::Headers, the headers
# alone, and Ferolinde_COMPONENT_DEF, the export table a component builds
# with. Every path is taken from where this file lies (lib/cmake/Ferolinde),
# so the package folder works wherever it was unpacked.
get_filename_component(_ferolinde_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET Ferolinde::Headers)
    add_library(Ferolinde::Headers INTERFACE IMPORTED)
    set_target_properties(Ferolinde::Headers PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${_ferolinde_prefix}/include")
endif()
if(NOT TARGET Ferolinde::Ferolinde)
    add_library(Ferolinde::Ferolinde SHARED IMPORTED)
    set_target_properties(Ferolinde::Ferolinde PROPERTIES
        IMPORTED_LOCATION "${_ferolinde_prefix}/Ferolinde.dll"
        IMPORTED_IMPLIB "${_ferolinde_prefix}/lib/libFerolinde.dll.a"
        INTERFACE_LINK_LIBRARIES Ferolinde::Headers)
endif()
set(Ferolinde_COMPONENT_DEF "${_ferolinde_prefix}/lib/FerolindeComponent.def")
unset(_ferolinde_prefix)
