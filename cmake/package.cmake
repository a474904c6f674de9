# `make package`: a Debian package of what cmake/install.cmake installs, built
# by CPack from this build tree (`cpack -G DEB` after building tdsjson), in
# the shape lintian expects of a package Debian would take.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tdsjson)
set(CPACK_PACKAGE_VENDOR "the tdsjson authors")
# Whoever builds a package for others names themselves here.
set(TDSJSON_MAINTAINER "tdsjson maintainers <maintainers@users.noreply.c-seed-6df3b186.example>"
    CACHE STRING "The Maintainer of the Debian package: a name and an address")
set(CPACK_PACKAGE_CONTACT "${TDSJSON_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TDSJSON_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run one SQL Server query and print the result as JSON")
# Lines of at most 80 columns; CPack indents each by one blank.
set(CPACK_PACKAGE_DESCRIPTION [[
tdsjson runs one SQL query against Microsoft SQL Server and prints the rows
of its first result set as one line of JSON on standard output, or one error
object and exit status 2, so that shell scripts and jq can use the result.
It speaks TDS 7.4 itself, without ODBC or a driver, and logs in with SQL
Server or Windows (NTLM) authentication, over TLS when the server asks.]])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# <version>-<revision>: the upstream version and the packaging's own count.
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tdsjson_<version>-<revision>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps reads the libraries the binary links (libc6 and libssl3;
# libstdc++ and libgcc are linked in) and writes them as Depends with the
# versions they need.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A bash completion is only useful with bash-completion, and nothing fails without it.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, jq")

# What only the package carries, made here and added to the staged tree by
# cmake/deb_staging.cmake: the Debian changelog and the lintian overrides.
set(CPACK_TDSJSON_DEBIAN_DIR ${PROJECT_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${CPACK_TDSJSON_DEBIAN_DIR})
execute_process(COMMAND date -u -R -d "${TDSJSON_RELEASE_DATE}"
                OUTPUT_VARIABLE TDSJSON_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the release date ${TDSJSON_RELEASE_DATE} is not a date")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian_changelog.in
               ${CPACK_TDSJSON_DEBIAN_DIR}/changelog.Debian @ONLY)
tdsjson_gzip(${CPACK_TDSJSON_DEBIAN_DIR}/changelog.Debian ${CPACK_TDSJSON_DEBIAN_DIR}/changelog.Debian.gz)
configure_file(${PROJECT_SOURCE_DIR}/cmake/lintian-overrides
               ${CPACK_TDSJSON_DEBIAN_DIR}/overrides/tdsjson COPYONLY)
set(CPACK_TDSJSON_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_staging.cmake)

include(CPack)
