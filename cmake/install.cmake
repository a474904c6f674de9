# What `cmake --install` puts under the prefix: the program, its manual page,
# its bash completion and the licence. Tests, benchmarks and the test server
# stay in the build tree.
include(GNUInstallDirs)

install(TARGETS tdsjson RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/tdsjson.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads completions by command name from this directory.
install(FILES ${PROJECT_SOURCE_DIR}/doc/tdsjson.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME tdsjson)
# Debian keeps a package's licence as /usr/share/doc/<package>/copyright.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
