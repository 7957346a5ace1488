# Checks the installation of a build, run by CTest as
#   cmake -DPART=tree|package -DBUILD_DIR=... -DWORK_DIR=... ... -P install_test.cmake
# tree:    cmake --install --strip into a prefix of its own; the program runs and carries no
#          symbols, the manual page renders without a warning, the unit names the installed
#          program and systemd-analyze (where there is one) finds nothing to say about it.
# package: cpack builds the Debian package into the build directory; dpkg-deb reads its fields
#          and contents, and the unit inside it names /usr/bin/dialmate. Prints "SKIPPED:" and
#          stops when dpkg-deb is missing. The package is never installed here.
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
            "\nKillSignal=SIGTERM\n" "\nStandardInput=null\n")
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
            "Section: net\n" "Maintainer: " "Depends: " "libc6" "libsystemd0" "libpq5" "postinst"
            "prerm" "postrm")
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
            " .${unitdir}/dialmate.service\n" " ./var/lib/dialmate/\n")

  # Unpacked into a directory of the test, not installed: the unit must name the program
  # where the package puts it, not where CPack staged it.
  set(root "${WORK_DIR}/package")
  file(REMOVE_RECURSE "${root}")
  run(ignored ignored ${DPKG_DEB} -x "${deb}" "${root}")
  check_unit("${root}${unitdir}/dialmate.service" "/usr/bin/dialmate")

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
