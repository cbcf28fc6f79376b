# Run by cpack after it has made the Debian package (CPACK_POST_BUILD_SCRIPTS,
# cmake/packaging.cmake): writes the Built-Using field, which CPack has no
# variable for, into the package's control file and builds the package again
# from the same files with dpkg-deb.
find_program(QRX_DPKG_DEB dpkg-deb REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${QRX_DPKG_DEB} --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${tree}/DEBIAN/control control)
  string(REGEX REPLACE "\nBuilt-Using:[^\n]*" "" control "${control}")
  string(REPLACE "\nDescription:" "\nBuilt-Using: ${CPACK_QRX_BUILT_USING}\nDescription:" control "${control}")
  if(NOT control MATCHES "\nBuilt-Using: ")
    message(FATAL_ERROR "${package}: no Description field to put Built-Using before")
  endif()
  file(WRITE ${tree}/DEBIAN/control "${control}")
  execute_process(COMMAND ${QRX_DPKG_DEB} --root-owner-group -Zxz --build ${tree} ${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
  message(STATUS "Built-Using: ${CPACK_QRX_BUILT_USING} written into ${package}")
endforeach()
