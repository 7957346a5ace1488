# Checks the installation of a build, run by CTest as
#   cmake -DPART=tree|package|unit_security|lifecycle -DBUILD_DIR=... -DWORK_DIR=... ... -P
#   install_test.cmake
# tree:    cmake --install --strip into a prefix of its own; the program runs and carries no
#          symbols, the manual pages are installed and set without a warning (groff, mandoc),
#          the unit names the installed program and systemd-analyze (where there is one) finds
#          nothing to say about it.
# package: dpkg-buildpackage builds the source and binary packages from a copy of the source
#          (debian/ at its top), as a packager does from a clean checkout; lintian finds no
#          error and no warning in them, hardening-check passes the packaged program, and
#          dpkg-deb reads the package's fields and contents. Prints "SKIPPED:" and stops where
#          dpkg-buildpackage or debhelper is missing (and says so where lintian or
#          hardening-check is).
# unit_security: systemd-analyze security rates the unit that tree installed at most
#          kMostExposure; prints "SKIPPED:" and stops where systemd-analyze is missing.
# lifecycle: the package that package built goes into an empty root of its own through dpkg
#          itself (dpkg --root, the maintainer scripts run for that root with DPKG_ROOT), and
#          systemctl --root enables it there as an operator would: the install makes the account
#          and its directory and enables nothing; an upgrade and a removal keep the operator's
#          enabling, DIALMATE.CFG and the account; a purge undoes the enabling and leaves only
#          those two, and an install after it enables nothing. Prints "SKIPPED:" and stops
#          where it cannot (not root, no dpkg, systemctl, systemd-sysusers or
#          systemd-tmpfiles).
# alert_rules: promtool checks the alerting rules and runs their test on synthetic series
#          (dialmate.rules_test.yml): each alert fires when it should and is silent when all is
#          well. Prints "SKIPPED:" and stops where promtool is missing.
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
  expect_in("${text}" "${unit}" "\nExecStartPre=${program} --check\n" "\nExecStart=${program}\n"
            "\nRestartPreventExitStatus=78\n" "\nWorkingDirectory=/var/lib/dialmate\n"
            "\nKillSignal=SIGTERM\n" "\nStandardInput=null\n" "\nUser=dialmate\n")
  if(text MATCHES "@[A-Z_]+@")
    fail("${unit} holds an unsubstituted ${CMAKE_MATCH_0}")
  endif()
endfunction()

# A page that groff and mandoc (where it is) set without a warning, and whose NAME section the
# whatis index can read.
function(check_manual page)
  if(NOT GROFF)
    fail("groff is needed to check the manual pages")
  endif()
  run(ignored warnings ${GROFF} -man -ww -z -Tutf8 "${page}")
  if(NOT warnings STREQUAL "")
    fail("groff warns about ${page}:\n${warnings}")
  endif()
  if(MANDOC)
    # mandoc's lint exits with 0 only when it finds nothing, style included.
    run(ignored ignored ${MANDOC} -T lint -W style "${page}")
  endif()
  if(LEXGROG)
    get_filename_component(name "${page}" NAME_WLE)
    run(whatis ignored ${LEXGROG} "${page}")
    expect_in("${whatis}" "lexgrog" "\"${name} - ")
  endif()
endfunction()

string(REPLACE "," ";" MANUAL_PAGES "${MANUAL_PAGES}")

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

  foreach(page ${MANUAL_PAGES})
    string(REGEX REPLACE ".*\\." "" section "${page}")
    set(installed "${prefix}/${MANDIR}/man${section}/${page}")
    set(source "${PACKAGING_DIR}/${page}")
    if(EXISTS "${installed}.gz")
      find_program(GZIP gzip REQUIRED)
      run(text ignored ${GZIP} -dc "${installed}.gz")
      file(READ "${source}" wanted)
      if(NOT text STREQUAL wanted)
        fail("${installed}.gz is not ${source}")
      endif()
    elseif(NOT EXISTS "${installed}")
      fail("no ${installed}")
    endif()
    check_manual("${source}")
  endforeach()

  set(unit "${prefix}/${UNITDIR}/dialmate.service")
  check_unit("${unit}" "${program}")
  foreach(file "${SYSUSERSDIR}/dialmate.conf" "${TMPFILESDIR}/dialmate.conf"
          "${DOCDIR}/examples/dialmate.rules.yml"
          "${DOCDIR}/examples/freeradius-sql-queries.conf")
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
  if(NOT DPKG_BUILDPACKAGE OR NOT DH)
    message("SKIPPED: dpkg-buildpackage or dh not found (Debian's dpkg-dev and debhelper)")
    return()
  endif()
  # The source as a packager has it: without the build trees and the version control's files.
  # What an earlier build in the checkout left in debian/, dh clean removes from the copy.
  set(top "${WORK_DIR}/debian")
  set(source "${top}/dialmate-${VERSION}")
  file(REMOVE_RECURSE "${top}")
  file(MAKE_DIRECTORY "${source}")
  execute_process(COMMAND tar -C "${SOURCE_DIR}" --exclude-vcs --exclude=./build
                          --exclude=./build-* --exclude=./obj-* -cf - .
                  COMMAND tar -C "${source}" -xf -
                  RESULTS_VARIABLE codes TIMEOUT 60)
  if(NOT codes STREQUAL "0;0")
    fail("the source was not copied to ${source}: ${codes}")
  endif()
  # Two jobs, for the two processors that the test takes.
  run(ignored ignored ${CMAKE_COMMAND} -E chdir "${source}" ${DPKG_BUILDPACKAGE} -us -uc -J2)
  run(architecture ignored dpkg-architecture -qDEB_HOST_ARCH)
  string(STRIP "${architecture}" architecture)
  set(deb "${top}/dialmate_${VERSION}_${architecture}.deb")
  set(changes "${top}/dialmate_${VERSION}_${architecture}.changes")
  foreach(file "${deb}" "${changes}" "${top}/dialmate_${VERSION}.dsc")
    if(NOT EXISTS "${file}")
      file(GLOB made "${top}/*")
      fail("dpkg-buildpackage made no ${file}: ${made}")
    endif()
  endforeach()
  # Where install.lifecycle finds it.
  file(COPY_FILE "${deb}" "${top}/dialmate.deb")

  run(info ignored ${DPKG_DEB} -I "${deb}")
  expect_in("${info}" "dpkg-deb -I" "Package: dialmate\n" "Version: ${VERSION}\n"
            "Section: net\n" "Depends: " "libc6" "Recommends: libpq5"
            "systemd | systemd-standalone-sysusers | systemd-sysusers"
            "systemd | systemd-tmpfiles" "postinst" "prerm" "postrm")
  run(contents ignored ${DPKG_DEB} -c "${deb}")
  expect_in("${contents}" "dpkg-deb -c" " ./usr/bin/dialmate\n"
            " ./usr/share/man/man8/dialmate.8.gz\n" " ./usr/share/man/man5/dialmate.cfg.5.gz\n"
            " ./lib/systemd/system/dialmate.service\n"
            " ./usr/lib/sysusers.d/dialmate.conf\n" " ./usr/lib/tmpfiles.d/dialmate.conf\n"
            " ./usr/share/doc/dialmate/copyright\n"
            " ./usr/share/doc/dialmate/examples/dialmate.rules.yml\n"
            " ./usr/share/doc/dialmate/examples/freeradius-sql-queries.conf\n")
  # The unit must name the program where the package puts it, not where it was staged.
  set(root "${top}/contents")
  run(ignored ignored ${DPKG_DEB} -x "${deb}" "${root}")
  check_unit("${root}/lib/systemd/system/dialmate.service" "/usr/bin/dialmate")
  run(version ignored "${root}/usr/bin/dialmate" --version)
  expect_in("${version}" "the packaged dialmate --version" "${VERSION}")

  set(missing)
  # Every error or warning fails; information tags are left for the reader.
  if(LINTIAN)
    run(ignored ignored ${LINTIAN} --fail-on error,warning "${changes}")
  else()
    list(APPEND missing lintian)
  endif()
  # Control flow integrity is not asked for: Debian 12's C library start files lack the
  # marking that the linker needs to give it to any program (see debian/rules).
  if(HARDENING_CHECK)
    run(ignored ignored ${HARDENING_CHECK} --nocfprotection "${root}/usr/bin/dialmate")
  else()
    list(APPEND missing hardening-check)
  endif()
  if(missing)
    string(JOIN ", " missing ${missing})
    message("SKIPPED: ${missing} not found (Debian's lintian and devscripts); the rest passed")
  endif()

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

elseif(PART STREQUAL "lifecycle")
  foreach(tool dpkg systemctl systemd-sysusers systemd-tmpfiles deb-systemd-helper)
    find_program(found_${tool} ${tool})
    if(NOT found_${tool})
      message("SKIPPED: ${tool} not found")
      return()
    endif()
  endforeach()
  execute_process(COMMAND id -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT user STREQUAL "0")
    message("SKIPPED: only root can give the directory to the account")
    return()
  endif()
  set(deb "${WORK_DIR}/debian/dialmate.deb")
  if(NOT EXISTS "${deb}")
    fail("no ${deb}: install.debian_package builds it")
  endif()
  # An empty root: dpkg's database and the account files of a fresh system, no other package.
  # The package's dependencies are not there; only its own work is looked at.
  set(root "${WORK_DIR}/lifecycle")
  file(REMOVE_RECURSE "${root}")
  file(WRITE "${root}/var/lib/dpkg/status" "")
  file(WRITE "${root}/var/lib/dpkg/available" "")
  file(MAKE_DIRECTORY "${root}/var/lib/dpkg/info" "${root}/var/lib/dpkg/updates")
  file(WRITE "${root}/etc/passwd" "root:x:0:0:root:/root:/bin/sh\n")
  file(WRITE "${root}/etc/group" "root:x:0:\n")
  function(dpkg)
    run(ignored ignored ${found_dpkg} --root=${root} --force-script-chrootless --force-depends
        --log=/dev/null ${ARGN})
  endfunction()
  function(expect_enabled wanted when)
    execute_process(COMMAND ${found_systemctl} --root=${root} is-enabled dialmate.service
                    OUTPUT_VARIABLE state ERROR_VARIABLE state OUTPUT_STRIP_TRAILING_WHITESPACE
                    TIMEOUT 60)
    if(NOT state STREQUAL wanted)
      fail("${when}, systemctl is-enabled says '${state}', not '${wanted}'")
    endif()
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
  function(expect_same before after when)
    if(NOT after STREQUAL before)
      fail("${when} changed the account or the files:\n${before}\n->\n${after}")
    endif()
  endfunction()

  dpkg(--install "${deb}")
  account(installed)
  expect_enabled(disabled "after the first install")
  # The operator's settings, the account's own, and the service enabled.
  set(settings "${root}/var/lib/dialmate/DIALMATE.CFG")
  file(WRITE "${settings}" "SLIP.USR\r\nUSERS.\r\n255.255.255.0\r\nN\r\n")
  run(ignored ignored chown --reference=${root}/var/lib/dialmate "${settings}")
  file(CHMOD "${settings}" PERMISSIONS OWNER_READ OWNER_WRITE)
  run(ignored ignored ${found_systemctl} --root=${root} enable dialmate.service)
  account(configured)

  # The same version again is an upgrade to dpkg: its scripts run as for a new one.
  dpkg(--install "${deb}")
  expect_enabled(enabled "after an upgrade")
  account(upgraded)
  expect_same("${configured}" "${upgraded}" "the upgrade")

  dpkg(--remove dialmate)
  if(EXISTS "${root}/usr/bin/dialmate" OR EXISTS "${root}/lib/systemd/system/dialmate.service")
    fail("the removal left the program or the unit")
  endif()
  dpkg(--install "${deb}")
  expect_enabled(enabled "after a removal and an install")

  dpkg(--purge dialmate)
  set(link "${root}/etc/systemd/system/multi-user.target.wants/dialmate.service")
  if(IS_SYMLINK "${link}")
    fail("the purge left ${link}")
  endif()
  account(purged)
  expect_same("${configured}" "${purged}" "the purge")
  # What stays of the package: the account and the operator's directory, nothing else (no
  # link in multi-user.target.wants, no state of deb-systemd-helper).
  file(GLOB_RECURSE left RELATIVE "${root}" LIST_DIRECTORIES false "${root}/*")
  list(FILTER left EXCLUDE REGEX
       "^(var/lib/dpkg/.*|etc/(passwd|group|shadow|gshadow)-?|etc/\\.pwd\\.lock|var/lib/dialmate/.*)$")
  if(left)
    string(JOIN "\n" left ${left})
    fail("the purge left:\n${left}")
  endif()
  dpkg(--install "${deb}")
  expect_enabled(disabled "after a purge and an install")
  account(reinstalled)
  expect_same("${configured}" "${reinstalled}" "an install after the purge")

elseif(PART STREQUAL "alert_rules")
  if(NOT PROMTOOL)
    message("SKIPPED: promtool not found (Debian's prometheus package)")
    return()
  endif()
  run(ignored ignored ${PROMTOOL} check rules "${PACKAGING_DIR}/dialmate.rules.yml")
  # The test names the rules relative to itself.
  run(ignored ignored ${PROMTOOL} test rules "${PACKAGING_DIR}/dialmate.rules_test.yml")

else()
  fail("PART must be tree, package, unit_security, lifecycle or alert_rules, not '${PART}'")
endif()
