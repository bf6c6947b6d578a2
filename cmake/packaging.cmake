# What `cmake --install` places and how CPack turns it into a Debian package
# (build/pavora_<version>_amd64.deb, see scripts/package).
include(GNUInstallDirs)

set(PAVORA_HOMEPAGE "https://github.com/pavora-dev/pavora")
set(PAVORA_SCREENSHOT_URL "${PAVORA_HOMEPAGE}/raw/main/docs/screenshot.png")
set(PAVORA_SUMMARY "Run several Codex coding agent sessions side by side")

set(data_out ${CMAKE_BINARY_DIR}/data)
configure_file(data/app.desktop.in ${data_out}/${PAVORA_APP_ID}.desktop @ONLY)
configure_file(data/app.metainfo.xml.in ${data_out}/${PAVORA_APP_ID}.metainfo.xml @ONLY)

install(TARGETS pavora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${data_out}/${PAVORA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${data_out}/${PAVORA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES data/icon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${PAVORA_APP_ID}.svg)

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
include(CPack)
