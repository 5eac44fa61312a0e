# How the tests run when the build is for another machine: under the
# emulator of the toolchain file (wine, qemu-aarch64), which the program
# tests also put in front of each converter they start, since no binfmt
# handler can be counted on to do it.
set(VRML_TEST_DISCOVERY)
set(VRML_TEST_EMULATOR "")
set(VRML_TEST_PATH_PREFIX "")
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  # Listing the tests under an emulator takes seconds: at test time, not
  # after every build, with room to spare.
  set(VRML_TEST_DISCOVERY DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
  if(WIN32)
    # A wine prefix of the build's own, and one wine server started for all
    # the tests and kept running between them (a test then starts in a tenth
    # of a second, not in four), stopped at the end. A server left by the
    # listing of the tests must go first: it would refuse to stay. Wine sees the build machine's files
    # on drive Z:, so the tests' compiled-in paths get it in front.
    set(VRML_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_COMMAND} -E env WINEPREFIX=${VRML_WINEPREFIX} WINEDEBUG=-all
        ${CMAKE_CROSSCOMPILING_EMULATOR})
    set(VRML_TEST_PATH_PREFIX "Z:")
    # The server and the services wineboot starts outlive the test, so they
    # must not hold its output open: CTest would wait for them.
    add_test(NAME wine.start
             COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${VRML_WINEPREFIX} WINEDEBUG=-all
                     sh -c "exec >'${CMAKE_BINARY_DIR}/wine-start.log' 2>&1 </dev/null
                            wineserver --kill; wineserver --persistent=300 && wineboot --init")
    add_test(NAME wine.stop
             COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${VRML_WINEPREFIX}
                     sh -c "wineserver --kill || true")
    set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine)
    set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)
    list(APPEND VRML_TEST_DISCOVERY PROPERTIES FIXTURES_REQUIRED wine)
  else()
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " VRML_TEST_EMULATOR)
  endif()
endif()
