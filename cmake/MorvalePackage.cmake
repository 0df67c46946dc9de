# The Debian package (scripts/package, cpack -G DEB): the three programs, the web face's module, the
# menu entry and icon, the software centre's metadata, the manual pages and the package's own
# documents, in the places every Debian desktop looks.
include(GNUInstallDirs)

set(MORVALE_SCREENSHOTS_URL "http://www.morvale.example/docs/screenshots" CACHE STRING
    "Where software centres fetch the pictures of docs/screenshots from")
set(MORVALE_APPSTREAM_ID "example.morvale.workbench")
set(CPACK_PACKAGE_CONTACT "MorVale <support@morvale.example>")
# Follows SOURCE_DATE_EPOCH when set, so that a release can be rebuilt identically.
string(TIMESTAMP MORVALE_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP MORVALE_RELEASE_TIME "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(_package_dir "${CMAKE_BINARY_DIR}/package")
configure_file(${PROJECT_SOURCE_DIR}/src/app/morvale.metainfo.xml
               ${_package_dir}/${MORVALE_APPSTREAM_ID}.metainfo.xml @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${_package_dir}/changelog @ONLY)

# Manual pages and the changelog go compressed, without a name or time in the gzip header (-n) so
# that the same sources give the same package.
set(_compressed)
foreach(page morvale morvale-cli morvale-sim morvale-server)
  add_custom_command(OUTPUT ${_package_dir}/${page}.1.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/man/${page}.1 ${_package_dir}/${page}.1
    COMMAND gzip -9nf ${_package_dir}/${page}.1
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page}.1 VERBATIM)
  list(APPEND _compressed ${_package_dir}/${page}.1.gz)
endforeach()
add_custom_command(OUTPUT ${_package_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${_package_dir}/changelog ${_package_dir}/changelog.copy
  COMMAND gzip -9nf ${_package_dir}/changelog.copy
  COMMAND ${CMAKE_COMMAND} -E rename ${_package_dir}/changelog.copy.gz ${_package_dir}/changelog.gz
  DEPENDS ${_package_dir}/changelog VERBATIM)
add_custom_target(package_documents ALL DEPENDS ${_compressed} ${_package_dir}/changelog.gz)

install(FILES ${_compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_package_dir}/${MORVALE_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${_package_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvale)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR MorVale)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "operator workbench for a website's live chat")
set(CPACK_PACKAGE_DESCRIPTION "The desktop program a website's live-chat operator keeps open all day:
it lists the visitors on the site, accepts and answers their chats with
canned replies, transfers chats and sends files, and tells the operator of
new visitors and messages from the system tray.

The package also holds morvale-cli, a headless client for scripts,
morvale-sim, a stand-in live-chat service to try the workbench and to train
operators, and morvale-server, the live-chat service a site runs itself,
with the chat widget for its pages.")
# Installed under /usr with DESTDIR, so that the menu entry, written at install time, names
# /usr/bin/morvale and not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://www.morvale.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The workbench's Chinese text needs a CJK font, and Qt's own dialogs their Chinese translation; on a
# Wayland desktop it runs on Qt's Wayland platform (without it, on XWayland where there is one).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-translations-l10n, qt6-wayland")
# morvale-server's store may be a PostgreSQL database (serve --store); its client library (libpq5)
# comes in through the programs' own dependencies.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "postgresql")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
