# Install rules beyond the executables' own, and the Debian packages:
# veltra-stationd and veltra-master, installable apart or together.
set(VELTRA_UNIT_DIR "lib/systemd/system" CACHE STRING "Where the systemd units are installed")

install(FILES ${PROJECT_SOURCE_DIR}/packaging/veltra-stationd@.service DESTINATION ${VELTRA_UNIT_DIR}
        COMPONENT stationd)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/veltra.sysusers DESTINATION lib/sysusers.d RENAME veltra.conf
        COMPONENT stationd)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/veltra.tmpfiles DESTINATION lib/tmpfiles.d RENAME veltra.conf
        COMPONENT stationd)
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/veltra-stationd.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
        COMPONENT stationd)
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/NOVAR.ini.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT stationd)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/veltra-stationd COMPONENT stationd)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/examples/token.conf ${PROJECT_SOURCE_DIR}/packaging/examples/clock.conf
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/veltra-stationd/examples COMPONENT stationd)
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/veltra-master.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
        COMPONENT master)
install(FILES ${PROJECT_SOURCE_DIR}/tools/master/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/veltra-master
        COMPONENT master)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veltra)
set(CPACK_PACKAGE_VENDOR "Mordane")
set(CPACK_PACKAGE_CONTACT "Veltra maintainers <veltra@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Veltra file-exchange station")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL stationd master)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_STATIOND_PACKAGE_NAME veltra-stationd)
set(CPACK_DEBIAN_STATIOND_DESCRIPTION "Veltra station as a systemd service, without a window")
set(CPACK_DEBIAN_STATIOND_PACKAGE_DEPENDS "systemd")
set(CPACK_DEBIAN_STATIOND_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst)
set(CPACK_DEBIAN_MASTER_PACKAGE_NAME veltra-master)
set(CPACK_DEBIAN_MASTER_DESCRIPTION "Reference Veltra master station for demos, tests and lab use")
include(CPack)
