# What `cmake --install` puts under the prefix: the program, its manual page,
# its bash completion, the upstream changelog and the licence. Tests,
# benchmarks and the test server stay in the build tree.
include(GNUInstallDirs)

# Writes SOURCE to TARGET compressed as Debian (and man-db everywhere) wants
# manual pages and changelogs: the highest level, and no name or time stamp
# in the header, so the bytes depend on the text alone. It runs when CMake
# configures.
function(tdsjson_gzip source target)
  execute_process(COMMAND gzip -9 -n -c ${source} OUTPUT_FILE ${target}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${source}: ${status}")
  endif()
endfunction()

set(TDSJSON_DOC_BUILD_DIR ${PROJECT_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${TDSJSON_DOC_BUILD_DIR})
# The page's header line, whose footer shows the version and the date, is
# written from the version and the release date above, whatever the tree's
# copy says.
file(READ ${PROJECT_SOURCE_DIR}/doc/tdsjson.1 TDSJSON_PAGE)
string(REGEX REPLACE "\n\.TH [^\n]*"
       "\n.TH TDSJSON 1 ${TDSJSON_RELEASE_DATE} \"tdsjson ${PROJECT_VERSION}\" \"User Commands\""
       TDSJSON_PAGE "${TDSJSON_PAGE}")
file(WRITE ${TDSJSON_DOC_BUILD_DIR}/tdsjson.1 "${TDSJSON_PAGE}")
tdsjson_gzip(${TDSJSON_DOC_BUILD_DIR}/tdsjson.1 ${TDSJSON_DOC_BUILD_DIR}/tdsjson.1.gz)
# An edit of the page makes the next build configure, and so compress, again.
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/doc/tdsjson.1)
# The upstream changelog, its newest heading from the version above.
configure_file(${PROJECT_SOURCE_DIR}/doc/changelog.in ${TDSJSON_DOC_BUILD_DIR}/changelog @ONLY)
tdsjson_gzip(${TDSJSON_DOC_BUILD_DIR}/changelog ${TDSJSON_DOC_BUILD_DIR}/changelog.gz)

install(TARGETS tdsjson RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TDSJSON_DOC_BUILD_DIR}/tdsjson.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads completions by command name from this directory.
install(FILES ${PROJECT_SOURCE_DIR}/doc/tdsjson.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME tdsjson)
# Debian keeps a package's licence as /usr/share/doc/<package>/copyright.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
install(FILES ${TDSJSON_DOC_BUILD_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
