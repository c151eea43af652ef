# The Debian packages, made from the build with `cpack -G DEB`:
#   quillary-agent      the agent, its core library, the Qt shell module and the bundle (in
#                       /usr/lib/quillary-agent), the man pages, the desktop entry, the autostart
#                       entry for every user, the optional systemd user unit, the settings schema
#                       and the settings docs
#   quillary-devserver  the development signature server (linked with a static copy of the core,
#                       so it needs no agent) and its sample assignments
# Versions: QUILLARY_VERSION, and QUILLARY_PACKAGE_VERSION with the Debian revision (top
# CMakeLists.txt).
# Files without a component of their own belong to the agent (CMAKE_INSTALL_DEFAULT_COMPONENT_NAME,
# set before the other folders are added).

set(QUILLARY_PACKAGE_MAINTAINER "Corvane <quillary-agent@corvane.example>")
set(QUILLARY_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
set(QUILLARY_PACKAGE_SOURCE ${PROJECT_SOURCE_DIR}/packaging)

# Man pages and changelogs go into the package compressed with gzip -9n, as Debian wants them.
set(compressed)
function(quillary_compressed_file source output)
  get_filename_component(name ${output} NAME)
  string(REGEX REPLACE "\\.gz$" "" plain ${output})
  configure_file(${source} ${plain} @ONLY)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9n -c ${plain} > ${output}
    DEPENDS ${plain} ${source}
    COMMENT "Compressing ${name}")
  set(compressed ${compressed} ${output} PARENT_SCOPE)
endfunction()

set(VERSION ${QUILLARY_VERSION})
set(MAINTAINER ${QUILLARY_PACKAGE_MAINTAINER})
foreach(page quillary-agent quillary-devserver)
  quillary_compressed_file(${QUILLARY_PACKAGE_SOURCE}/${page}.1
                           ${QUILLARY_PACKAGING_DIR}/man/${page}.1.gz)
endforeach()
set(VERSION ${QUILLARY_PACKAGE_VERSION})
# A version with a Debian revision is a non-native package, whose changelog has the other name.
if(QUILLARY_DEBIAN_REVISION)
  set(changelog changelog.Debian.gz)
else()
  set(changelog changelog.gz)
endif()
foreach(PACKAGE quillary-agent quillary-agent-evolution quillary-devserver)
  quillary_compressed_file(${QUILLARY_PACKAGE_SOURCE}/changelog.in
                           ${QUILLARY_PACKAGING_DIR}/${PACKAGE}/${changelog})
endforeach()
# lintian takes a one-entry changelog of revision 1 for a first upload to Debian's archive, which
# should close its ITP bug. These packages go to an organisation's own repository and the project
# has had one version so far, so each says why it closes none (lintian --show-overrides shows it).
set(overrides)
if(QUILLARY_DEBIAN_REVISION STREQUAL "1")
  foreach(PACKAGE quillary-agent quillary-agent-evolution quillary-devserver)
    configure_file(${QUILLARY_PACKAGE_SOURCE}/lintian-overrides.in
                   ${QUILLARY_PACKAGING_DIR}/${PACKAGE}/lintian/${PACKAGE} @ONLY)
  endforeach()
  set(overrides share/lintian/overrides)
endif()
# quillary-agent-settings(5) is made from docs/settings.md, so the two never differ.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(settings_page ${QUILLARY_PACKAGING_DIR}/man/quillary-agent-settings.5)
add_custom_command(OUTPUT ${settings_page}.gz
  COMMAND Python3::Interpreter ${QUILLARY_PACKAGE_SOURCE}/settings-manpage.py
          ${PROJECT_SOURCE_DIR}/docs/settings.md ${QUILLARY_VERSION} ${settings_page}
  COMMAND gzip -9n -f ${settings_page}
  DEPENDS ${QUILLARY_PACKAGE_SOURCE}/settings-manpage.py ${PROJECT_SOURCE_DIR}/docs/settings.md
  COMMENT "Making quillary-agent-settings(5) from docs/settings.md")
list(APPEND compressed ${settings_page}.gz)
add_custom_target(quillary_packaging_files ALL DEPENDS ${compressed})

# The agent's package.
set(doc share/doc/quillary-agent)
install(FILES ${QUILLARY_PACKAGING_DIR}/man/quillary-agent.1.gz DESTINATION share/man/man1)
install(FILES ${settings_page}.gz DESTINATION share/man/man5)
install(FILES ${PROJECT_SOURCE_DIR}/docs/settings.schema.json DESTINATION share/quillary-agent)
# For headless and VDI sessions: off until the administrator or the user enables it.
install(FILES ${QUILLARY_PACKAGE_SOURCE}/quillary-agent.service DESTINATION lib/systemd/user)
install(FILES ${QUILLARY_PACKAGE_SOURCE}/quillary-agent.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/bundle/menu_icon.png
        DESTINATION share/icons/hicolor/32x32/apps RENAME quillary-agent.png)
install(FILES ${QUILLARY_PACKAGE_SOURCE}/copyright ${QUILLARY_PACKAGING_DIR}/quillary-agent/${changelog}
              ${PROJECT_SOURCE_DIR}/docs/admin.md ${PROJECT_SOURCE_DIR}/docs/settings.md
              ${PROJECT_SOURCE_DIR}/docs/command-line.md ${PROJECT_SOURCE_DIR}/docs/behaviour.md
              ${PROJECT_SOURCE_DIR}/docs/thunderbird.md ${PROJECT_SOURCE_DIR}/docs/evolution.md
              ${PROJECT_SOURCE_DIR}/docs/kmail.md
        DESTINATION ${doc})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/settings DESTINATION ${doc}/examples)
if(overrides)
  install(FILES ${QUILLARY_PACKAGING_DIR}/quillary-agent/lintian/quillary-agent
          DESTINATION ${overrides})
endif()
# Only the package starts the agent for every user: a plain `cmake --install` leaves /etc alone.
install(FILES ${QUILLARY_PACKAGE_SOURCE}/quillary-agent-autostart.desktop
        DESTINATION /etc/xdg/autostart RENAME quillary-agent.desktop
        COMPONENT agent EXCLUDE_FROM_ALL)

# The Evolution module's package: the module itself comes from mailclient/evolution/.
install(FILES ${QUILLARY_PACKAGE_SOURCE}/copyright
              ${QUILLARY_PACKAGING_DIR}/quillary-agent-evolution/${changelog}
        DESTINATION share/doc/quillary-agent-evolution COMPONENT evolution)
if(overrides)
  install(FILES ${QUILLARY_PACKAGING_DIR}/quillary-agent-evolution/lintian/quillary-agent-evolution
          DESTINATION ${overrides} COMPONENT evolution)
endif()

# The development server's package.
set(doc share/doc/quillary-devserver)
install(FILES ${QUILLARY_PACKAGING_DIR}/man/quillary-devserver.1.gz DESTINATION share/man/man1
        COMPONENT devserver)
install(FILES ${QUILLARY_PACKAGE_SOURCE}/copyright
              ${QUILLARY_PACKAGING_DIR}/quillary-devserver/${changelog}
        DESTINATION ${doc} COMPONENT devserver)
if(overrides)
  install(FILES ${QUILLARY_PACKAGING_DIR}/quillary-devserver/lintian/quillary-devserver
          DESTINATION ${overrides} COMPONENT devserver)
endif()
# Beside the program, not in its doc folder (which a system may leave out): --data's default.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION share/quillary-devserver/examples
        COMPONENT devserver PATTERN settings EXCLUDE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillary-agent)
set(CPACK_PACKAGE_VENDOR Corvane)
set(CPACK_PACKAGE_VERSION ${QUILLARY_VERSION})
if(QUILLARY_DEBIAN_REVISION)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUILLARY_DEBIAN_REVISION})
endif()
set(CPACK_PACKAGE_CONTACT ${QUILLARY_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL agent evolution devserver)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUILLARY_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The core library is private to the packages: dpkg-shlibdeps finds it in the build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${QUILLARY_PRIVATE_LIB_DIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack calls ldconfig from postinst and postrm for any library under /usr/lib, also for the
# private ones in /usr/lib/quillary-agent that ldconfig never reads (they are found through the
# run path); cmake/cpack/ wraps its module to leave those calls out.
set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/cmake/cpack ${CMAKE_MODULE_PATH})

set(CPACK_DEBIAN_AGENT_PACKAGE_NAME quillary-agent)
set(CPACK_COMPONENT_AGENT_DESCRIPTION
  "keeps the mail client's signatures in step with a signature server
A per-user tray agent that asks a central signature server, over its own
TCP protocol, which e-mail signatures are assigned to the user's address,
writes them into the mail client, tells the user what changed and reports
the outcome back to the server. It starts at every user's login.
.
The package holds the agent, its core library, the Qt shell module, the
bundle, the man pages, an optional systemd user unit for headless
sessions, the settings schema and the settings reference with sample
files.")
# postrm: a purge removes the link that `systemctl --global enable quillary-agent` made.
set(CPACK_DEBIAN_AGENT_PACKAGE_CONTROL_EXTRA ${QUILLARY_PACKAGE_SOURCE}/conffiles
                                             ${QUILLARY_PACKAGE_SOURCE}/postrm)
# Stock GNOME shows no tray icons: this extension of Debian's gives the agent its icon there.
# Evolution's store comes in a package of its own, so that a fleet without Evolution does not
# install evolution-data-server and what it needs.
set(CPACK_DEBIAN_AGENT_PACKAGE_SUGGESTS
    "gnome-shell-extension-appindicator, quillary-agent-evolution")

set(CPACK_DEBIAN_EVOLUTION_PACKAGE_NAME quillary-agent-evolution)
set(CPACK_DEBIAN_EVOLUTION_PACKAGE_DEPENDS "quillary-agent (= ${QUILLARY_PACKAGE_VERSION})")
set(CPACK_COMPONENT_EVOLUTION_DESCRIPTION
  "Evolution support for the Quillary Agent
The module through which the Quillary Agent writes the signatures into
Evolution's mail identities, by evolution-data-server. Without it the agent
serves Thunderbird and its sandbox store only.")

set(CPACK_DEBIAN_DEVSERVER_PACKAGE_NAME quillary-devserver)
set(CPACK_DEBIAN_DEVSERVER_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_DEVSERVER_DESCRIPTION
  "development signature server for the Quillary Agent
Speaks the signature server's protocol on the loopback interface: it
answers requests for an address's signatures from sample assignment data
and stores every deployment log it receives. For trying the agent and for
tests; it needs no agent on the machine.")

include(CPack)
