# What `cmake --install` places and how CPack turns it into a Debian package
# (build/pavora_<version>_amd64.deb, see scripts/package).
include(GNUInstallDirs)

set(PAVORA_HOMEPAGE "https://github.com/pavora-dev/pavora")
set(PAVORA_SCREENSHOT_URL "${PAVORA_HOMEPAGE}/raw/main/docs/screenshot.png")
set(PAVORA_BUGTRACKER "${PAVORA_HOMEPAGE}/issues")
set(PAVORA_SUMMARY "Run several Codex coding agent sessions side by side")

# The changelog's trailer line wants the release date as RFC 2822 (day of week included).
execute_process(COMMAND env LC_ALL=C date -u -R -d "${PAVORA_RELEASE_DATE} 12:00:00"
                OUTPUT_VARIABLE PAVORA_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)

set(data_out ${CMAKE_BINARY_DIR}/data)
configure_file(data/app.desktop.in ${data_out}/${PAVORA_APP_ID}.desktop @ONLY)
configure_file(data/app.metainfo.xml.in ${data_out}/${PAVORA_APP_ID}.metainfo.xml @ONLY)
configure_file(data/pavora.1.in ${data_out}/pavora.1 @ONLY)
configure_file(data/changelog.in ${data_out}/changelog @ONLY)

# Debian ships the manual and the changelog compressed as much as gzip can, without the name and
# time stamp that would make two builds differ.
set(compressed ${data_out}/pavora.1.gz ${data_out}/changelog.gz)
add_custom_command(
  OUTPUT ${compressed}
  COMMAND gzip -9nkf ${data_out}/pavora.1 ${data_out}/changelog
  DEPENDS ${data_out}/pavora.1 ${data_out}/changelog
  COMMENT "Compressing the manual page and the changelog"
  VERBATIM)
add_custom_target(pavora_docs ALL DEPENDS ${compressed})

install(TARGETS pavora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${data_out}/${PAVORA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${data_out}/${PAVORA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${data_out}/pavora.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES data/copyright ${data_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pavora)
install(FILES data/icon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${PAVORA_APP_ID}.svg)

# Packaging builds only what it installs (scripts/package builds those targets), not the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pavora)
set(CPACK_PACKAGE_VENDOR "The Pavora developers")
set(CPACK_PACKAGE_CONTACT "The Pavora developers <maintainers@pavora.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PAVORA_SUMMARY}")
# Lines as they appear in the package's long description.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "Pavora runs several sessions of the Codex coding agent side by side in one"
       "window. Each session is one agent in its own terminal, in a folder you pick."
       "Pavora keeps the list of sessions across restarts, resumes each agent's"
       "conversation, shows past terminal output again and runs the shell commands an"
       "agent asks for in separate run tabs.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PAVORA_HOMEPAGE}")
# Runtime dependencies come from the libraries the binary links, not from a list kept by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Sessions in a worktree of their own need git; everything else works without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS git)
# Sessions on other machines run over the system's ssh client.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS openssh-client)
include(CPack)
