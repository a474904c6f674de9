# Run by CPack between staging the install and building the .deb: adds what
# only the Debian package carries, and strips the program as Debian's
# dh_strip does (CPack's strip leaves the compiler's .comment section and the
# .note section in place).
# file(COPY), not file(INSTALL): CPack still has DESTDIR set to the staging
# directory, which file(INSTALL) would put in front once more.
set(usr ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
file(COPY ${CPACK_TDSJSON_DEBIAN_DIR}/changelog.Debian.gz DESTINATION ${usr}/share/doc/tdsjson)
file(COPY ${CPACK_TDSJSON_DEBIAN_DIR}/overrides/tdsjson DESTINATION ${usr}/share/lintian/overrides)
execute_process(COMMAND ${CPACK_TDSJSON_STRIP} --remove-section=.comment --remove-section=.note
                        ${usr}/bin/tdsjson
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "strip ${usr}/bin/tdsjson: ${status}")
endif()
