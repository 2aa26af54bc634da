# cmake -DDEF=plugin/Ferolinde.def -DHEADER=include/FerolindeExports.h -DSTAMP=file -P CheckExportTable.cmake
# The .def file is the export table; the header's FEROLINDE_EXPORT_TABLE
# must name the same exports at the same ordinals, or the build stops.
file(STRINGS ${DEF} def_lines REGEX "^[ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]+@[0-9]+")
set(from_def "")
foreach(line IN LISTS def_lines)
    string(REGEX REPLACE "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]+@([0-9]+).*" "\\1@\\2" entry "${line}")
    list(APPEND from_def ${entry})
endforeach()

file(READ ${HEADER} header)
string(REGEX MATCHALL "X\\([A-Za-z_][A-Za-z0-9_]*, *[0-9]+\\)" header_entries "${header}")
set(from_header "")
foreach(entry IN LISTS header_entries)
    string(REGEX REPLACE "X\\(([A-Za-z_][A-Za-z0-9_]*), *([0-9]+)\\)" "\\1@\\2" entry "${entry}")
    list(APPEND from_header ${entry})
endforeach()

list(SORT from_def)
list(SORT from_header)
if(NOT from_def STREQUAL from_header)
    message(FATAL_ERROR "${HEADER} does not list the exports of ${DEF}:\n  .def:   ${from_def}\n  header: ${from_header}")
endif()
file(WRITE ${STAMP} "${from_def}\n")
