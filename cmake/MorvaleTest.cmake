find_package(GTest REQUIRED)
include(GoogleTest)

# morvale_add_test(<name> [QT] [SERIAL] SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest executable per test folder; every test case becomes a CTest test. QT tests run with a
# QApplication (platform "offscreen" unless QT_QPA_PLATFORM says otherwise). SERIAL tests run alone:
# they start whole groups of processes (a browser, the run script) that would starve the tests with
# time limits running beside them on a small machine. POSTGRES tests share a private PostgreSQL
# (tests/support/private_postgres.h): CTest starts one before the program's tests and stops it after.
function(morvale_add_test name)
  cmake_parse_arguments(T "QT;SERIAL;POSTGRES" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_QT)
    set(_main qt_test_main)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  else()
    set(_main GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock ${_main} morvale_options)
  target_compile_definitions(${name} PRIVATE MORVALE_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  set(_serial)
  if(T_SERIAL)
    if(NOT T_LABELS)
      message(FATAL_ERROR "morvale_add_test(${name} SERIAL ...) needs LABELS")  # an empty label list would swallow it
    endif()
    set(_serial RUN_SERIAL TRUE)
  endif()
  # The discovered tests get their properties as one flat list: a second label would be read as a
  # property name, and the properties after it lost (RUN_SERIAL among them).
  list(LENGTH T_LABELS _label_count)
  if(_label_count GREATER 1)
    message(FATAL_ERROR "morvale_add_test(${name} ...) takes one label, not ${T_LABELS}")
  endif()
  set(_postgres)
  if(T_POSTGRES)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(TEST_LIBPQ REQUIRED IMPORTED_TARGET libpq)
    target_link_libraries(${name} PRIVATE PkgConfig::TEST_LIBPQ)
    set(_script ${PROJECT_SOURCE_DIR}/scripts/private-postgres)
    set(_state ${CMAKE_CURRENT_BINARY_DIR}/${name}.postgres)
    target_compile_definitions(${name} PRIVATE MORVALE_PRIVATE_POSTGRES="${_script}")
    add_test(NAME ${name}_postgres_start COMMAND ${_script} start ${_state} -- fsync=off)
    add_test(NAME ${name}_postgres_stop COMMAND ${_script} stop ${_state})
    set_tests_properties(${name}_postgres_start PROPERTIES FIXTURES_SETUP ${name}_postgres LABELS "${T_LABELS}")
    set_tests_properties(${name}_postgres_stop PROPERTIES FIXTURES_CLEANUP ${name}_postgres LABELS "${T_LABELS}")
    set(_postgres FIXTURES_REQUIRED ${name}_postgres ENVIRONMENT MORVALE_TEST_POSTGRES=${_state})
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS "${T_LABELS}" ${_serial} ${_postgres} DISCOVERY_TIMEOUT 60
                       DISCOVERY_MODE PRE_TEST)
endfunction()
