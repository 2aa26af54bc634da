# report/ and check/ stand side by side on host/: neither includes the
# other's headers, by name or by any path. The build's include folders
# already refuse a plain name; this also catches a path that reaches
# across (../report/X.h, tools/plughost/check/X.h).
#   cmake -DPLUGHOST=<tools/plughost> -P LayoutTest.cmake
cmake_minimum_required(VERSION 3.25)
set(problems "")
foreach(pair "check;report" "report;check")
    list(GET pair 0 from)
    list(GET pair 1 to)
    file(GLOB_RECURSE sources "${PLUGHOST}/${from}/*.h" "${PLUGHOST}/${from}/*.cpp")
    file(GLOB_RECURSE headers RELATIVE "${PLUGHOST}/${to}" "${PLUGHOST}/${to}/*.h")
    foreach(source ${sources})
        file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
        foreach(line ${includes})
            string(REGEX REPLACE "^[^\"<]*[\"<]([^\">]*)[\">].*$" "\\1" included "${line}")
            get_filename_component(name "${included}" NAME)
            if(included MATCHES "(^|/)${to}/" OR name IN_LIST headers)
                file(RELATIVE_PATH where "${PLUGHOST}" "${source}")
                string(APPEND problems "  ${where} includes ${included}, a header of ${to}/\n")
            endif()
        endforeach()
    endforeach()
endforeach()
if(problems)
    message(FATAL_ERROR "report/ and check/ must use only host/ between them:\n${problems}")
endif()
