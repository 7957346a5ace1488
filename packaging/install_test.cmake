# Checks the installation of a build, run by CTest as
#   cmake -DPART=tree|package -DBUILD_DIR=... -DWORK_DIR=... ... -P install_test.cmake
# tree:    cmake --install --strip into a prefix of its own; the program runs and carries no
#          symbols, the manual page renders without a warning, the unit names the installed
#          program and systemd-analyze (where there is one) finds nothing to say about it.
# package: cpack builds the Debian package into the build directory; dpkg-deb reads its fields
#          and contents, and the unit inside it names /usr/bin/dialmate. Prints "SKIPPED:" and
#          stops when dpkg-deb is missing. The package is never installed here.
# unit_security: systemd-analyze security rates the unit that tree installed at most
#          kMostExposure; prints "SKIPPED:" and stops where systemd-analyze is missing.
# maintainer_scripts: the package that package built is unpacked into a root of its own, and its
#          scripts run there as dpkg runs them for that root (DPKG_ROOT): the install makes the
#          account and its directory, an upgrade and a purge keep them and the operator's
#          DIALMATE.CFG. Prints "SKIPPED:" and stops where it cannot (not root, no dpkg-deb, no
#          systemd-sysusers).
# without_tests: the source configured without the tests and with GoogleTest disabled, as a
#          packager without GoogleTest builds it; the program and (where dpkg-deb is) its
#          package are built, and the program runs.
cmake_minimum_required(VERSION 3.25)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

# Runs a command; fails with its output unless it exits with 0. OUT receives standard output,
# ERR standard error.
function(run out err)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE output
                  ERROR_VARIABLE errors TIMEOUT 240)
  if(NOT code STREQUAL "0")
    string(JOIN " " shown ${ARGN})
    fail("${shown}: ${code}\n${output}\n${errors}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
  set(${err} "${errors}" PARENT_SCOPE)
endfunction()

# The most that systemd-analyze security may rate the unit's exposure (0 to 10).
set(kMostExposure 1.5)

function(expect_in text what)
  foreach(wanted IN LISTS ARGN)
    string(FIND "${text}" "${wanted}" at)
    if(at EQUAL -1)
      fail("${what} lacks '${wanted}':\n${text}")
    endif()
  endforeach()
endfunction()

# The unit as installed: it names the program at its installed path, and nothing was left
# unsubstituted.
function(check_unit unit program)
  if(NOT EXISTS "${unit}")
    fail("no unit at ${unit}")
  endif()
  file(READ "${unit}" text)
  expect_in("${text}" "${unit}" "\nExecStart=${program}\n" "\nWorkingDirectory=/var/lib/dialmate\n"
            "\nKillSignal=SIGTERM\n" "\nStandardInput=null\n" "\nUser=dialmate\n")
  if(text MATCHES "@[A-Z_]+@")
    fail("${unit} holds an unsubstituted ${CMAKE_MATCH_0}")
  endif()
endfunction()

# A page that groff sets without a warning, and whose NAME section the whatis index can read.
function(check_manual page)
  if(NOT GROFF)
    fail("groff is needed to check the manual page")
  endif()
  run(ignored warnings ${GROFF} -man -ww -z -Tutf8 "${page}")
  if(NOT warnings STREQUAL "")
    fail("groff warns about ${page}:\n${warnings}")
  endif()
  if(LEXGROG)
    run(whatis ignored ${LEXGROG} "${page}")
    expect_in("${whatis}" "lexgrog" "dialmate - ")
  endif()
endfunction()

if(PART STREQUAL "tree")
  set(root "${WORK_DIR}/tree")
  file(REMOVE_RECURSE "${root}")
  set(prefix "${root}/prefix")
  run(ignored ignored ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}" --strip)

  set(program "${prefix}/${BINDIR}/dialmate")
  if(READELF)
    run(sections ignored ${READELF} -S "${program}")
    if(sections MATCHES "\\.(symtab|debug_info)")
      fail("${program} is installed with its ${CMAKE_MATCH_0}")
    endif()
  endif()
  # A settings file of four records with accounting off and an IPAD user file that is not
  # there: one cycle's INPUT message, then "*" at the prompt ends the run with status 0.
  set(site "${root}/site")
  file(MAKE_DIRECTORY "${site}")
  file(WRITE "${site}/DIALMATE.CFG" "SLIP.USR\r\nUSERS.\r\n255.255.255.0\r\nN\r\n")
  file(WRITE "${root}/keys" "*")
  execute_process(COMMAND "${program}" WORKING_DIRECTORY "${site}" INPUT_FILE "${root}/keys"
                  RESULT_VARIABLE code OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 60)
  if(NOT code STREQUAL "0")
    fail("the installed program ended with ${code}:\n${output}")
  endif()
  expect_in("${output}" "the installed program's output" "DIALMATE - Dialmate Text Formatter"
            "INPUT file name error")

  set(man1 "${prefix}/${MANDIR}/man1")
  if(EXISTS "${man1}/dialmate.1.gz")
    find_program(GZIP gzip REQUIRED)
    run(page ignored ${GZIP} -dc "${man1}/dialmate.1.gz")
    file(READ "${SOURCE_MANUAL}" source)
    if(NOT page STREQUAL source)
      fail("${man1}/dialmate.1.gz is not the manual page")
    endif()
  elseif(NOT EXISTS "${man1}/dialmate.1")
    fail("no manual page in ${man1}")
  endif()
  check_manual("${SOURCE_MANUAL}")

  set(unit "${prefix}/${UNITDIR}/dialmate.service")
  check_unit("${unit}" "${program}")
  foreach(file "${SYSUSERSDIR}/dialmate.conf" "${TMPFILESDIR}/dialmate.conf")
    if(NOT EXISTS "${prefix}/${file}")
      fail("no ${file} under ${prefix}")
    endif()
  endforeach()
  # systemd-analyze reports a setting that it cannot parse and goes on, so its messages about
  # the unit are the verdict, not its status. It runs on a machine without systemd running.
  if(SYSTEMD_ANALYZE)
    execute_process(COMMAND ${SYSTEMD_ANALYZE} verify --man=no "${unit}"
                    OUTPUT_VARIABLE verdict ERROR_VARIABLE verdict TIMEOUT 60)
    if(verdict MATCHES "dialmate\\.service")
      fail("systemd-analyze verify finds fault with the unit:\n${verdict}")
    endif()
  endif()

elseif(PART STREQUAL "package")
  if(NOT DPKG_DEB)
    message("SKIPPED: dpkg-deb not found, no Debian package is built")
    return()
  endif()
  file(GLOB old "${BUILD_DIR}/dialmate_*.deb")
  if(old)
    file(REMOVE ${old})
  endif()
  run(ignored ignored ${CPACK} -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${BUILD_DIR}")
  file(GLOB deb "${BUILD_DIR}/dialmate_${VERSION}_*.deb")
  list(LENGTH deb found)
  if(NOT found EQUAL 1)
    file(GLOB all "${BUILD_DIR}/*.deb")
    fail("expected one dialmate_${VERSION}_<arch>.deb in ${BUILD_DIR}, found: ${all}")
  endif()

  run(info ignored ${DPKG_DEB} -I "${deb}")
  expect_in("${info}" "dpkg-deb -I" "Package: dialmate\n" "Version: ${VERSION}\n"
            "Section: net\n" "Maintainer: " "Depends: " "libc6" "libsystemd0" "libpq5"
            "systemd | systemd-sysusers" "postinst" "prerm" "postrm")
  if(NOT info MATCHES "Architecture: ([a-z0-9]+)\n")
    fail("no architecture:\n${info}")
  endif()
  if(NOT deb MATCHES "/dialmate_${VERSION}_${CMAKE_MATCH_1}\\.deb$")
    fail("${deb} is not named for its architecture ${CMAKE_MATCH_1}")
  endif()

  if(IS_ABSOLUTE "${UNITDIR}")
    set(unitdir "${UNITDIR}")
  else()
    set(unitdir "/usr/${UNITDIR}")
  endif()
  run(contents ignored ${DPKG_DEB} -c "${deb}")
  expect_in("${contents}" "dpkg-deb -c" " ./usr/bin/dialmate\n" " ./usr/share/man/man1/dialmate.1"
            " .${unitdir}/dialmate.service\n" " ./var/lib/dialmate/\n"
            " ./usr/${SYSUSERSDIR}/dialmate.conf\n" " ./usr/${TMPFILESDIR}/dialmate.conf\n")

  # Unpacked into a directory of the test, not installed: the unit must name the program
  # where the package puts it, not where CPack staged it.
  set(root "${WORK_DIR}/package")
  file(REMOVE_RECURSE "${root}")
  run(ignored ignored ${DPKG_DEB} -x "${deb}" "${root}")
  check_unit("${root}${unitdir}/dialmate.service" "/usr/bin/dialmate")

elseif(PART STREQUAL "unit_security")
  if(NOT SYSTEMD_ANALYZE)
    message("SKIPPED: systemd-analyze not found (Debian's systemd package)")
    return()
  endif()
  set(unit "${WORK_DIR}/tree/prefix/${UNITDIR}/dialmate.service")
  if(NOT EXISTS "${unit}")
    fail("no unit at ${unit}: install.tree installs it")
  endif()
  execute_process(COMMAND ${SYSTEMD_ANALYZE} security --offline=yes --no-pager "${unit}"
                  OUTPUT_VARIABLE report ERROR_VARIABLE errors TIMEOUT 60)
  # A setting that it cannot parse counts for nothing in the rating: its complaint fails.
  if(errors MATCHES "dialmate\\.service")
    fail("systemd-analyze security finds fault with the unit:\n${errors}")
  endif()
  if(NOT report MATCHES "Overall exposure level for dialmate\\.service: ([0-9]+\\.[0-9]+)")
    fail("systemd-analyze security gave no overall exposure:\n${report}\n${errors}")
  endif()
  if(CMAKE_MATCH_1 GREATER kMostExposure)
    fail("the unit's exposure is ${CMAKE_MATCH_1}, more than ${kMostExposure}:\n${report}")
  endif()
  message("exposure ${CMAKE_MATCH_1}")

elseif(PART STREQUAL "maintainer_scripts")
  execute_process(COMMAND id -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
  find_program(SYSUSERS systemd-sysusers)
  find_program(TMPFILES systemd-tmpfiles)
  if(NOT DPKG_DEB OR NOT SYSUSERS OR NOT TMPFILES)
    message("SKIPPED: dpkg-deb, systemd-sysusers or systemd-tmpfiles not found")
    return()
  elseif(NOT user STREQUAL "0")
    message("SKIPPED: only root can give the directory to the account")
    return()
  endif()
  file(GLOB deb "${BUILD_DIR}/dialmate_${VERSION}_*.deb")
  if(NOT deb)
    fail("no dialmate_${VERSION}_<arch>.deb in ${BUILD_DIR}: install.debian_package builds it")
  endif()
  set(root "${WORK_DIR}/maintainer-scripts")
  file(REMOVE_RECURSE "${root}")
  run(ignored ignored ${DPKG_DEB} -x "${deb}" "${root}")
  run(ignored ignored ${DPKG_DEB} -e "${deb}" "${root}/DEBIAN")
  file(MAKE_DIRECTORY "${root}/etc")
  function(script name)
    run(ignored ignored ${CMAKE_COMMAND} -E env "DPKG_ROOT=${root}" sh "${root}/DEBIAN/${name}"
        ${ARGN})
  endfunction()
  # The account as the root's account files hold it, the directory's owner and mode, and the
  # settings file's.
  function(account out)
    file(READ "${root}/etc/passwd" passwd)
    file(READ "${root}/etc/group" group)
    if(NOT passwd MATCHES "(^|\n)dialmate:x:([0-9]+):([0-9]+):[^:\n]*:/var/lib/dialmate:[^:\n]*nologin\n")
      fail("no system user dialmate at home in /var/lib/dialmate:\n${passwd}")
    endif()
    set(uid ${CMAKE_MATCH_2})
    set(gid ${CMAKE_MATCH_3})
    if(uid GREATER_EQUAL 1000 OR NOT group MATCHES "(^|\n)dialmate:x:${gid}:")
      fail("dialmate is no system user with its own group:\n${passwd}\n${group}")
    endif()
    run(directory ignored stat -c "%u:%g %a" "${root}/var/lib/dialmate")
    if(NOT directory STREQUAL "${uid}:${gid} 750\n")
      fail("/var/lib/dialmate is ${directory}, not ${uid}:${gid} 750")
    endif()
    set(state "${passwd}${group}${directory}")
    if(EXISTS "${root}/var/lib/dialmate/DIALMATE.CFG")
      run(settings ignored stat -c "%u:%g %a" "${root}/var/lib/dialmate/DIALMATE.CFG")
      string(APPEND state "${settings}")
    endif()
    set(${out} "${state}" PARENT_SCOPE)
  endfunction()

  script(postinst configure)
  account(installed)
  # The operator's settings, the account's own; then an upgrade, and the end of the package.
  file(WRITE "${root}/var/lib/dialmate/DIALMATE.CFG" "SLIP.USR\r\nUSERS.\r\n255.255.255.0\r\nN\r\n")
  run(ignored ignored chown --reference=${root}/var/lib/dialmate "${root}/var/lib/dialmate/DIALMATE.CFG")
  file(CHMOD "${root}/var/lib/dialmate/DIALMATE.CFG" PERMISSIONS OWNER_READ OWNER_WRITE)
  account(configured)
  script(prerm upgrade ${VERSION})
  script(postrm upgrade ${VERSION})
  script(postinst configure ${VERSION})
  account(upgraded)
  if(NOT upgraded STREQUAL configured)
    fail("the upgrade changed the account or the files:\n${configured}\n->\n${upgraded}")
  endif()
  script(prerm remove)
  script(postrm remove)
  script(postrm purge)
  account(purged)
  if(NOT purged STREQUAL configured)
    fail("the purge changed the account or the files:\n${configured}\n->\n${purged}")
  endif()

elseif(PART STREQUAL "without_tests")
  # Kept between runs, so that a run builds what changed.
  set(build "${WORK_DIR}/without-tests")
  run(ignored ignored ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}"
      "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" -DBUILD_TESTING=OFF
      -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
  run(ignored ignored ${CMAKE_COMMAND} --build "${build}")
  run(version ignored "${build}/dialmate" --version)
  expect_in("${version}" "dialmate --version" "${VERSION}")
  if(DPKG_DEB)
    file(GLOB old "${build}/dialmate_*.deb")
    if(old)
      file(REMOVE ${old})
    endif()
    run(ignored ignored ${CPACK} -G DEB --config "${build}/CPackConfig.cmake" -B "${build}")
    file(GLOB deb "${build}/dialmate_${VERSION}_*.deb")
    if(NOT deb)
      fail("no dialmate_${VERSION}_<arch>.deb in ${build}")
    endif()
  endif()

else()
  fail("PART must be tree, package or without_tests, not '${PART}'")
endif()
