find_package(GTest REQUIRED)
include(GoogleTest)

# morvale_add_test(<name> [QT] [SERIAL] SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest executable per test folder; every test case becomes a CTest test. QT tests run with a
# QApplication (platform "offscreen" unless QT_QPA_PLATFORM says otherwise). SERIAL tests run alone:
# they start whole groups of processes (a browser, the run script) that would starve the tests with
# time limits running beside them on a small machine.
function(morvale_add_test name)
  cmake_parse_arguments(T "QT;SERIAL" "" "SOURCES;LIBS;LABELS" ${ARGN})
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
  gtest_discover_tests(${name} PROPERTIES LABELS "${T_LABELS}" ${_serial} DISCOVERY_TIMEOUT 60
                       DISCOVERY_MODE PRE_TEST)
endfunction()
