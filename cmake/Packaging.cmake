# The installed program finds the suite installed with it by the path from its own folder to the suite's, so the
# same package works at /usr and unpacked anywhere else. The build tree has no such relation (bin/ and suite/ are
# not where the path leads), so a program run from it finds the suite only through its registration.
file(RELATIVE_PATH QM_INSTALLED_SUITE_RELATIVE "/qm-prefix/${QM_PROGRAM_FOLDER}" "/qm-prefix/${QM_SUITE_FOLDER}")
target_compile_definitions(qm_engine PRIVATE QM_INSTALLED_SUITE_RELATIVE="${QM_INSTALLED_SUITE_RELATIVE}")

# The manual pages and the Debian changelog go in compressed the way Debian wants them: gzip at its best, without
# a name or time stamp inside, so two builds of the same text give the same bytes.
find_program(QM_GZIP gzip REQUIRED)
set(QM_PACKAGE_DOCS ${CMAKE_BINARY_DIR}/package-docs)
set(QM_PACKAGE_NAME quilvane-murelo)
set(QM_DEBIAN_REVISION 1)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.Debian.in ${QM_PACKAGE_DOCS}/changelog.Debian @ONLY)
set(compressed)
foreach(page murelo.1 blandro.1)
    add_custom_command(OUTPUT ${QM_PACKAGE_DOCS}/${page}.gz
        COMMAND ${QM_GZIP} -9nc ${CMAKE_SOURCE_DIR}/doc/${page} > ${QM_PACKAGE_DOCS}/${page}.gz
        DEPENDS ${CMAKE_SOURCE_DIR}/doc/${page} VERBATIM)
    list(APPEND compressed ${QM_PACKAGE_DOCS}/${page}.gz)
    install(FILES ${QM_PACKAGE_DOCS}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_command(OUTPUT ${QM_PACKAGE_DOCS}/changelog.Debian.gz
    COMMAND ${QM_GZIP} -9nc ${QM_PACKAGE_DOCS}/changelog.Debian > ${QM_PACKAGE_DOCS}/changelog.Debian.gz
    DEPENDS ${QM_PACKAGE_DOCS}/changelog.Debian VERBATIM)
list(APPEND compressed ${QM_PACKAGE_DOCS}/changelog.Debian.gz)
add_custom_target(qm_package_docs ALL DEPENDS ${compressed})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${QM_PACKAGE_DOCS}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${QM_PACKAGE_NAME})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QM_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Quilvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quilvane Murelo maintainers <maintainers@quilvane.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QM_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.quilvane.com/")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "converted copies of music libraries kept in step
Quilvane Murelo keeps converted copies of music libraries in step with their
sources: new and changed files are converted or copied, tags follow their
sources, and files whose source went away are removed. It runs in the tray
of a desktop, as a systemd user service, or once from the command line.

The package includes the Sondexa converter suite (blandro and its decoder,
encoder and DSP plug-ins) and the built-in converter.")
# The libraries each binary needs are read from the binaries; the program's and the suite's own folders hold the
# private libraries some of them link to. The built-in converter runs these encoders as commands.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${QM_PROGRAM_FOLDER} usr/${QM_SUITE_FOLDER})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lame, vorbis-tools, flac")
include(CPack)
