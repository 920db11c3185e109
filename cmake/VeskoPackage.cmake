# What `cmake --install` puts where, and the Debian package CPack makes of it
# (scripts/deb.sh builds it): the program, its manual page, the completion scripts for bash,
# zsh and fish, and the copyright and changelog files Debian asks for.
include(GNUInstallDirs)

# The completion scripts, printed at build time by a tool that links the command tree
# (VESKO_COMPLETION_FILES: bash, zsh, fish).
add_subdirectory(src/completions)

# The manual page and the Debian changelog, compressed the way Debian wants them: maximum
# compression, no name or time stamp in the header, so the same input gives the same bytes.
set(VESKO_PACKAGE_DIR ${PROJECT_BINARY_DIR}/package)
set(VESKO_MAN_PAGE ${VESKO_PACKAGE_DIR}/vesko.1.gz)
set(VESKO_CHANGELOG ${VESKO_PACKAGE_DIR}/changelog.gz)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${VESKO_PACKAGE_DIR}/changelog @ONLY)
add_custom_command(
  OUTPUT ${VESKO_MAN_PAGE} ${VESKO_CHANGELOG}
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/man/vesko.1 > ${VESKO_MAN_PAGE}
  COMMAND gzip -9n -c ${VESKO_PACKAGE_DIR}/changelog > ${VESKO_CHANGELOG}
  DEPENDS ${PROJECT_SOURCE_DIR}/man/vesko.1 ${VESKO_PACKAGE_DIR}/changelog
  COMMENT "Compressing the manual page and the changelog"
  VERBATIM)
add_custom_target(vesko-package-docs ALL DEPENDS ${VESKO_MAN_PAGE} ${VESKO_CHANGELOG})

install(TARGETS vesko RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the package's) also loses the compiler's notes, as dh_strip does.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vesko\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")
install(FILES ${VESKO_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
list(GET VESKO_COMPLETION_FILES 0 vesko_bash_completion)
list(GET VESKO_COMPLETION_FILES 1 vesko_zsh_completion)
list(GET VESKO_COMPLETION_FILES 2 vesko_fish_completion)
install(FILES ${vesko_bash_completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${vesko_zsh_completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${vesko_fish_completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${VESKO_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vesko)
if(NOT VESKO_SYSTEM_CURL)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME vesko)
endif()

set(CPACK_PACKAGE_NAME vesko)
set(CPACK_PACKAGE_VENDOR "vesko developers")
set(CPACK_PACKAGE_CONTACT "vesko developers <dev@vesko.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of the Vesko file-sharing service")
set(CPACK_PACKAGE_DESCRIPTION
  "vesko packs the files and folders named on its command line into one zip\n"
  "archive, optionally encrypts it end to end, uploads it in resumable chunks\n"
  "and prints a short share code. Whoever holds the code runs vesko without\n"
  "arguments, types the code and gets the files extracted into the current\n"
  "directory once their checksum has been verified.\n"
  "\n"
  "It also logs in to a Vesko account in the browser, shows who is logged in\n"
  "and browses the account's groups in a full-screen explorer.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY vesko)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vesko.example")
# The shared libraries the program links, as dpkg-shlibdeps finds them: all bookworm's own,
# since the HTTP/3 stack is linked in. An installed libcurl must be the one with HTTP/3, which
# shlibdeps cannot tell from its soname.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A cross build is packed for its target, and dpkg-shlibdeps finds the arm64 ISA-L apart from
# the system's libraries, beside the control files of its package.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
if(VESKO_CROSS_ISAL_DIR)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${VESKO_CROSS_ISAL_DIR}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
if(VESKO_SYSTEM_CURL)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl3-gnutls (>= 8.14)")
endif()
# HTTPS needs the system's certificate authorities, as libcurl's own package recommends them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
# The share code is copied to the selection through one of these; without any, vesko
# prints the code and then an error saying so.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xsel | xclip | wl-clipboard, xdg-utils")
# Directories in the package belong to root and are 0755 whatever the build's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

include(CPack)
