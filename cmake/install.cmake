# Installing: the programs into bin and their manual pages into share/man, by
# `cmake --install` or through the Debian package that CPack makes from the same rules.
include(GNUInstallDirs)

install(TARGETS prisonrec prisonrec-setup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/prisonrec.1 ${PROJECT_SOURCE_DIR}/man/prisonrec-setup.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/man/prisonrec.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)

# The administrator's tools.
foreach(tool check export import audit)
  install(TARGETS prisonrec-${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/man/prisonrec-${tool}.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# `cpack -G DEB` in the build tree makes prisonrec_<version>_<arch>.deb, which installs under
# /usr and guards the offices below /var/lib/prisonrec. Its dependencies on shared libraries
# (libxcrypt's libcrypt1, libacl's libacl1 and GNU libunistring2, whose Unicode tables the export's
# selection folds letter case by, among them) come from dpkg-shlibdeps, which reads what the
# programs are linked against.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME prisonrec)
set(CPACK_PACKAGE_CONTACT "prisonrec maintainers <maintainers@prisonrec.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console program that keeps the records of prisoners")
set(CPACK_PACKAGE_DESCRIPTION "\
prisonrec is an interactive, single-user console program with which\n\
an officer keeps the records of prisoners in a file of fixed-size records\n\
in the working directory: add records, find one by ID, edit one field or\n\
all of them, page through all records, and delete records by ID behind a\n\
password. prisonrec-setup sets the login that it asks for; prisonrec-check\n\
checks and mends the file, prisonrec-export writes the records as CSV or\n\
JSON Lines, and prisonrec-import adds records from CSV. prisonrec-audit\n\
reads the trail of every change (prisonrec.audit), verifies its chain of\n\
hashes and the records against it, and puts back what a delete removed.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://prisonrec.example.org)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer scripts make the guard (the system user prisonrec, which the postinst makes
# with adduser) and give it the programs, setuid, through dpkg-statoverride; purge takes that
# back and leaves the offices.
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/cmake/debian/postinst ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
