# `make package`: a Debian package of what cmake/install.cmake installs, built
# by CPack from this build tree (`cpack -G DEB` after building tdsjson).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tdsjson)
set(CPACK_PACKAGE_VENDOR "the tdsjson authors")
set(CPACK_PACKAGE_CONTACT "the tdsjson authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "run one SQL Server query and print its first result set as one line of JSON")
set(CPACK_PACKAGE_DESCRIPTION
    "tdsjson speaks TDS 7.4 to Microsoft SQL Server itself (no ODBC, no driver), logs in with SQL Server or Windows (NTLM) authentication, runs one query and prints the rows of its first result set as one JSON array on one line, or one error object with exit status 2. It is meant to be called from scripts.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tdsjson_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps reads the libraries the binary links (libssl3, libstdc++6,
# libc6, ...) and writes them as Depends with the versions they need, so the
# package installs wherever those runtimes are present.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A bash completion is only useful with bash-completion, and nothing fails without it.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, jq")

include(CPack)
