# Install rules beyond the executables' own, and the Debian packages:
# veltra-stationd and veltra-master, installable apart or together.
set(VELTRA_UNIT_DIR "lib/systemd/system" CACHE STRING "Where the systemd units are installed")

# The changelog's latest entry names the release the packages carry: a new
# version is written in both places, or the build stops here.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^veltra \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with '${changelog_head}', not with version ${PROJECT_VERSION}")
endif()

# Manual pages and the changelog go into the packages compressed, as Debian
# wants them; -n leaves the name and time out, so the same text always
# makes the same bytes.
find_program(VELTRA_GZIP gzip REQUIRED)
set(veltra_docs_dir ${PROJECT_BINARY_DIR}/packaging-docs)
set(veltra_compressed_docs)
function(veltra_compressed_doc source name)
  set(output ${veltra_docs_dir}/${name}.gz)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -E copy ${source} ${veltra_docs_dir}/${name}
                     COMMAND ${VELTRA_GZIP} -9nf ${veltra_docs_dir}/${name}
                     DEPENDS ${source} VERBATIM)
  set(veltra_compressed_docs ${veltra_compressed_docs} ${output} PARENT_SCOPE)
endfunction()
veltra_compressed_doc(${PROJECT_SOURCE_DIR}/docs/man/veltra-stationd.8 veltra-stationd.8)
veltra_compressed_doc(${PROJECT_SOURCE_DIR}/docs/man/NOVAR.ini.5 NOVAR.ini.5)
veltra_compressed_doc(${PROJECT_SOURCE_DIR}/docs/man/veltra-master.8 veltra-master.8)
veltra_compressed_doc(${PROJECT_SOURCE_DIR}/packaging/changelog changelog)
add_custom_target(veltra_compressed_docs ALL DEPENDS ${veltra_compressed_docs})

install(FILES ${PROJECT_SOURCE_DIR}/packaging/veltra-stationd@.service DESTINATION ${VELTRA_UNIT_DIR}
        COMPONENT stationd)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/veltra.sysusers DESTINATION lib/sysusers.d RENAME veltra.conf
        COMPONENT stationd)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/veltra.tmpfiles DESTINATION lib/tmpfiles.d RENAME veltra.conf
        COMPONENT stationd)
install(FILES ${veltra_docs_dir}/veltra-stationd.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT stationd)
install(FILES ${veltra_docs_dir}/NOVAR.ini.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT stationd)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/veltra-stationd COMPONENT stationd)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/examples/token.conf ${PROJECT_SOURCE_DIR}/packaging/examples/clock.conf
              ${PROJECT_SOURCE_DIR}/packaging/examples/metrics.conf
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/veltra-stationd/examples COMPONENT stationd)
install(FILES ${veltra_docs_dir}/veltra-master.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT master)
install(FILES ${PROJECT_SOURCE_DIR}/tools/master/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/veltra-master
        COMPONENT master)
foreach(component stationd master)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${veltra_docs_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/veltra-${component} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veltra)
set(CPACK_PACKAGE_CONTACT "Veltra maintainers <veltra-maintainers@lists.veltra-station.org>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL stationd master)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE veltra)
# Stripped: the symbols are no use to an operator. No debug package is made
# (packaging/README).
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_STATIOND_PACKAGE_NAME veltra-stationd)
set(CPACK_DEBIAN_STATIOND_DESCRIPTION "Veltra file-exchange station as a systemd service
The station keeps one TLS connection to its master station, fetches the
files the master lists for it, uploads the files its operator marks and
logs everything it does. This package runs it without a window, one
instance of the template unit veltra-stationd@NAME for each installation
in /var/lib/veltra/NAME.")
# deb-systemd-invoke, which the maintainer scripts use, is essential
# (init-system-helpers), so it needs no dependency.
set(CPACK_DEBIAN_STATIOND_PACKAGE_DEPENDS "systemd")
set(CPACK_DEBIAN_STATIOND_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/prerm ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_STATIOND_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_MASTER_PACKAGE_NAME veltra-master)
set(CPACK_DEBIAN_MASTER_DESCRIPTION "Reference Veltra master station for demos, tests and lab use
A TLS server that speaks the station's link protocol: it lists and serves
the files of each registered station's outbox, takes the station's uploads
into its inbox and can be told to make faults to test a station. It is not
a production master.")
include(CPack)
