# Run by cmake --install (and cpack) after every other install rule: the
# package's SHA256SUMS, in the format of sha256sum, one line for each file
# this install wrote, sorted by path.
set(paths "")
foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    cmake_path(RELATIVE_PATH installed BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" OUTPUT_VARIABLE path)
    cmake_path(NORMAL_PATH path)
    list(APPEND paths "${path}")
endforeach()
list(REMOVE_DUPLICATES paths)
list(SORT paths)

set(package_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(checksums "")
foreach(path IN LISTS paths)
    file(SHA256 "${package_root}/${path}" hash)
    string(APPEND checksums "${hash}  ${path}\n")
endforeach()
file(WRITE "${package_root}/SHA256SUMS" "${checksums}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_PREFIX}/SHA256SUMS")
message(STATUS "Checksums: ${package_root}/SHA256SUMS")
