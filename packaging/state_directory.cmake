# Run by CPack while it stages the Debian package: the package holds the working directory of
# the service, so that the operator has a place for DIALMATE.CFG and dpkg knows the directory.
file(MAKE_DIRECTORY "$ENV{DESTDIR}/var/lib/dialmate")
