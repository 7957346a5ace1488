# Run at install time: writes the systemd unit with the program's installed path and installs
# it. The variables DIALMATE_UNIT_SOURCE, DIALMATE_BINDIR, DIALMATE_UNITDIR and
# DIALMATE_UNIT_STAGE come from the install rule; CMAKE_INSTALL_PREFIX and DESTDIR are those
# of this install (/usr for the Debian package, --prefix for an install by hand).
if(IS_ABSOLUTE "${DIALMATE_BINDIR}")
  set(DIALMATE_PROGRAM "${DIALMATE_BINDIR}/dialmate")
else()
  set(DIALMATE_PROGRAM "${CMAKE_INSTALL_PREFIX}/${DIALMATE_BINDIR}/dialmate")
endif()
set(unit_directory "${DIALMATE_UNITDIR}")
if(NOT IS_ABSOLUTE "${unit_directory}")
  set(unit_directory "${CMAKE_INSTALL_PREFIX}/${unit_directory}")
endif()
# One copy per destination, so that two installs at once do not write the same file.
string(SHA1 key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(unit "${DIALMATE_UNIT_STAGE}/${key}/dialmate.service")
configure_file("${DIALMATE_UNIT_SOURCE}" "${unit}" @ONLY)
file(INSTALL DESTINATION "${unit_directory}" TYPE FILE FILES "${unit}")
