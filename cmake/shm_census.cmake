# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
# Every test requires the fixture mcpt_shm_census, so that whatever tests a CTest run selects (any
# label, -R, the whole set), the census of /dev/shm runs before them and its check after them: a
# test that leaves a semaphore or shared-memory object behind fails the run (tests/support/shm_census.py).
# add_test and gtest_discover_tests are wrapped to add the fixture to every test they define.
set(MCPT_SHM_CENSUS_FILE ${PROJECT_BINARY_DIR}/shm_census.json)

function(add_test)
  _add_test(${ARGV})
  if(ARGV0 STREQUAL "NAME")
    set_property(TEST ${ARGV1} APPEND PROPERTY FIXTURES_REQUIRED mcpt_shm_census)
  else()
    set_property(TEST ${ARGV0} APPEND PROPERTY FIXTURES_REQUIRED mcpt_shm_census)
  endif()
endfunction()

function(gtest_discover_tests target)
  set(args ${ARGN})
  list(FIND args PROPERTIES at)
  if(at EQUAL -1)
    list(APPEND args PROPERTIES FIXTURES_REQUIRED mcpt_shm_census)
  else()
    math(EXPR at "${at} + 1")
    list(INSERT args ${at} FIXTURES_REQUIRED mcpt_shm_census)
  endif()
  _gtest_discover_tests(${target} ${args})
endfunction()

find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  _add_test(NAME shm.census_start
            COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/support/shm_census.py start ${MCPT_SHM_CENSUS_FILE})
  _add_test(NAME shm.nothing_left
            COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/support/shm_census.py check ${MCPT_SHM_CENSUS_FILE})
  set_tests_properties(shm.census_start PROPERTIES FIXTURES_SETUP mcpt_shm_census LABELS shm)
  set_tests_properties(shm.nothing_left PROPERTIES FIXTURES_CLEANUP mcpt_shm_census LABELS shm)
endif()
