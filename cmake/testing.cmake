# What every directory of tests shares: time limits that scale with the
# machine, and a lane that cannot be registered here shown as a skipped test.

# DVXKU_TEST_TIME_SCALE multiplies every time limit of the tests: ctest's
# TIMEOUT of each test and the limits inside the test scripts, which ctest
# hands the factor on to. The environment at configure time wins over the
# cache setting, so that a one-off DVXKU_TEST_TIME_SCALE=3 does not stay.
set(DVXKU_TEST_TIME_SCALE 1 CACHE STRING
    "Factor of every test's time limit, for a slow or busy machine (a positive decimal number; DVXKU_TEST_TIME_SCALE in the environment at configure time wins)")
set(DVXKU_TIME_SCALE ${DVXKU_TEST_TIME_SCALE})
if(NOT "$ENV{DVXKU_TEST_TIME_SCALE}" STREQUAL "")
  set(DVXKU_TIME_SCALE "$ENV{DVXKU_TEST_TIME_SCALE}")
endif()
# In thousandths, for CMake's integer arithmetic.
if(NOT DVXKU_TIME_SCALE MATCHES "^([0-9]+)(\\.([0-9]*))?$")
  message(FATAL_ERROR "DVXKU_TEST_TIME_SCALE=${DVXKU_TIME_SCALE}: not a positive decimal number")
endif()
set(fraction "${CMAKE_MATCH_3}000")
string(SUBSTRING "${fraction}" 0 3 fraction)
string(REGEX REPLACE "^0+([0-9])" "\\1" whole "${CMAKE_MATCH_1}")
math(EXPR DVXKU_TIME_SCALE_MILLI "${whole} * 1000 + 1${fraction} - 1000")
if(DVXKU_TIME_SCALE_MILLI LESS_EQUAL 0)
  message(FATAL_ERROR "DVXKU_TEST_TIME_SCALE=${DVXKU_TIME_SCALE}: not a positive decimal number")
endif()
if(NOT DVXKU_TIME_SCALE_MILLI EQUAL 1000)
  message(STATUS "dvxku: every time limit of the tests times ${DVXKU_TIME_SCALE}")
endif()

# dvxku_scaled_seconds(OUT SECONDS): a time limit, scaled, in whole seconds.
function(dvxku_scaled_seconds out seconds)
  math(EXPR value "(${seconds} * ${DVXKU_TIME_SCALE_MILLI} + 999) / 1000")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# At the end of a directory of tests (dvxku_test_directory() at its top):
# every test's time limit, its own or the default, scaled, and the factor
# in the test's environment. (GoogleTest's tests are found only when ctest
# runs; their limits are scaled where they are discovered.)
function(dvxku_scale_test_times)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} TIMEOUT limit)
    if(NOT limit)
      set(limit ${DART_TESTING_TIMEOUT})
    endif()
    dvxku_scaled_seconds(limit ${limit})
    set_tests_properties(${test} PROPERTIES TIMEOUT ${limit})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
                 "DVXKU_TEST_TIME_SCALE=${DVXKU_TIME_SCALE}")
  endforeach()
endfunction()
macro(dvxku_test_directory)
  cmake_language(DEFER CALL dvxku_scale_test_times)
endmacro()

# What the scripts that compare output must know of the build (the
# --author and --release of tests/helpers/expected.py): the banner's
# address, and whether --version says the release's bare version.
set(DVXKU_BUILD_SETTINGS --author ${DVXKU_AUTHOR_ADDRESS})
if(DVXKU_RELEASE)
  list(APPEND DVXKU_BUILD_SETTINGS --release)
endif()

# dvxku_python_test(NAME MODULE [ARGUMENT ...]): a test that runs a Python
# script of the repository as a module (tests.e2e.run_cases, bench.bench) from
# the source root, where the scripts' shared package tests.helpers is
# imported; its exit status 77 is a skip (tests/helpers/harness.py).
function(dvxku_python_test name module)
  add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} -m ${module} ${ARGN}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

# dvxku_skipped_test(NAME LABEL REASON): a test that stands for a lane that
# cannot be registered here (a tool is missing) and ends skipped with the
# reason, so that ctest shows the lane as skipped, never leaves it out
# unseen; tests/helpers/skips.py fails it where skips fail.
function(dvxku_skipped_test name label reason)
  add_test(NAME ${name}
           COMMAND ${Python3_EXECUTABLE} -c "import sys; print('SKIP: ' + sys.argv[1]); sys.exit(77)"
                   "${reason}")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 LABELS "${label}")
endfunction()
