# Run by cmake --install (and cpack) after every other install rule: the
# package's SHA256SUMS, in the format of sha256sum, one line for each file
# this install wrote, sorted by path.
# The manifest holds full paths, also when the prefix was given relative.
set(prefix "${CMAKE_INSTALL_PREFIX}")
cmake_path(ABSOLUTE_PATH prefix NORMALIZE)
set(paths "")
foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    cmake_path(RELATIVE_PATH installed BASE_DIRECTORY "${prefix}" OUTPUT_VARIABLE path)
    cmake_path(NORMAL_PATH path)
    list(APPEND paths "${path}")
endforeach()
list(REMOVE_DUPLICATES paths)
list(SORT paths)
if(NOT paths OR paths MATCHES "(^|;)\\.\\./")
    message(FATAL_ERROR "SHA256SUMS: the installed files are not all inside ${prefix}: ${paths}")
endif()

set(package_root "$ENV{DESTDIR}${prefix}")
set(checksums "")
foreach(path IN LISTS paths)
    file(SHA256 "${package_root}/${path}" hash)
    string(APPEND checksums "${hash}  ${path}\n")
endforeach()
file(WRITE "${package_root}/SHA256SUMS" "${checksums}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${prefix}/SHA256SUMS")
message(STATUS "Checksums: ${package_root}/SHA256SUMS")
