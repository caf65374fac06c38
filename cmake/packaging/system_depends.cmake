# Read by cpack for each package it makes (CPACK_PROJECT_CONFIG_FILE, cmake/Packaging.cmake). For
# the Debian package: its dependencies on the system's libraries, as dpkg-shlibdeps finds them in
# the programs and libraries that the package ships.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(work ${CPACK_TIDYHAND_SHLIBDEPS_DIR})
  file(REMOVE_RECURSE ${work})
  # dpkg-shlibdeps wants to be in a source package's folder.
  file(MAKE_DIRECTORY ${work}/debian)
  file(WRITE ${work}/debian/control "")
  # A cross build's package: the libraries of its own architecture, from the machine's multiarch
  # folders.
  set(host_arch)
  if(CPACK_TIDYHAND_HOST_ARCH)
    set(host_arch DEB_HOST_ARCH=${CPACK_TIDYHAND_HOST_ARCH})
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${host_arch} dpkg-shlibdeps -O ${CPACK_TIDYHAND_SHIPPED_BINARIES}
    WORKING_DIRECTORY ${work}
    OUTPUT_VARIABLE substitution
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT substitution MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps found no dependencies: ${errors}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
