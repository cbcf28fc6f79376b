# Installing QRX and its Debian package.
#
# cmake --install BUILD --prefix P puts
#   P/bin/qrx                                   the archiver, stripped
#   P/lib/qrx/                                  the sealed stubs, as the build leaves them
#   P/share/man/man1/qrx.1.gz, qrxsfx.1.gz      the man pages
#   P/share/bash-completion/completions/qrx     bash completion
#   P/share/doc/qrx/                            LICENSE, README.md, changelog.gz
# and cpack -G DEB makes qrx_VERSION_ARCH.deb of the same files under /usr.

# ---- Compressed documents, as Debian keeps them -----------------------------
set(QRX_DOC_DIR ${CMAKE_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${QRX_DOC_DIR})
set(qrx_gzipped)
# gzip -9n: the same bytes on every build (no name, no time inside).
function(qrx_gzip source output)
  add_custom_command(
    OUTPUT ${QRX_DOC_DIR}/${output}
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${CMAKE_SOURCE_DIR}/${source} ${QRX_DOC_DIR}/${output}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source}
    COMMENT "Compressing ${source}"
    VERBATIM)
  set(qrx_gzipped ${qrx_gzipped} ${QRX_DOC_DIR}/${output} PARENT_SCOPE)
endfunction()
qrx_gzip(man/qrx.1 qrx.1.gz)
qrx_gzip(man/qrxsfx.1 qrxsfx.1.gz)
qrx_gzip(CHANGELOG.md changelog.gz)
add_custom_target(qrx_docs ALL DEPENDS ${qrx_gzipped})

# ---- Install rules ------------------------------------------------------------
install(TARGETS qrx RUNTIME DESTINATION bin)
# Stripped whether or not the install was asked to strip (--strip): the
# build keeps its debugging information for the tests, the installed qrx
# does not need it.
install(CODE "
  set(qrx_installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/$<TARGET_FILE_NAME:qrx>\")
  message(STATUS \"Stripping: \${qrx_installed}\")
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-all \"\${qrx_installed}\" COMMAND_ERROR_IS_FATAL ANY)")
# The stubs as sealed: never stripped again (a stub's size is its own
# ArchiveOffset), for --stub PATH and for a look at them.
install(PROGRAMS ${QRX_STUB_FILES} DESTINATION lib/qrx)
install(FILES ${QRX_DOC_DIR}/qrx.1.gz ${QRX_DOC_DIR}/qrxsfx.1.gz DESTINATION share/man/man1)
install(FILES completion/qrx.bash DESTINATION share/bash-completion/completions RENAME qrx)
install(FILES LICENSE README.md ${QRX_DOC_DIR}/changelog.gz DESTINATION share/doc/qrx)

# ---- The Debian package ---------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qrx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The QRX developers")
set(CPACK_PACKAGE_CONTACT "QRX developers")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "QRX developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small file archiver that makes self-extracting archives")
# Lines of the package's long description (a line break between them).
set(CPACK_PACKAGE_DESCRIPTION
  "qrx makes archives that unpack themselves: a small extractor stub with the\n"
  "files behind it. The recipient runs the archive, which greets them, waits\n"
  "for a key and extracts every file into the current folder, asking before it\n"
  "replaces one and checking each CRC-32. qrx carries stubs for Linux, 64-bit\n"
  "Windows and DOS, and lists, tests and extracts such archives itself.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
# The libraries qrx needs, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Built-Using names the source of what the static stub has inside: musl,
# in the version the build took (the package of musl-gcc's driver file).
# CPack has no field for it; cmake/deb_built_using.cmake writes it into
# the package that cpack made.
find_program(QRX_DPKG_QUERY dpkg-query)
if(QRX_DPKG_QUERY)
  execute_process(COMMAND ${QRX_DPKG_QUERY} -S ${QRX_MUSL_DRIVER_FILE}
                  OUTPUT_VARIABLE qrx_musl_owner OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REGEX REPLACE "^([^:,]+).*" "\\1" qrx_musl_package "${qrx_musl_owner}")
  if(qrx_musl_package)
    execute_process(COMMAND ${QRX_DPKG_QUERY} -W "-f=\${source:Package} (= \${source:Version})" ${qrx_musl_package}
                    OUTPUT_VARIABLE CPACK_QRX_BUILT_USING OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
if(CPACK_QRX_BUILT_USING)
  message(STATUS "The package is built using ${CPACK_QRX_BUILT_USING}")
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/deb_built_using.cmake)
else()
  message(STATUS "musl's Debian package unknown: the package will have no Built-Using field")
endif()
include(CPack)

if(QRX_TESTS)
  add_subdirectory(tests/packaging)
endif()
