# Run after a GoogleTest binary is linked: lists its test suites and writes one CTest entry per suite
# (`--gtest_filter=Suite.*`) into TEST_FILE, which the directory's CTestTestfile includes. A suite shares
# one process, so its set-up (compiled schemas, loaded corpora) is paid once rather than per case; a
# failing entry still names the failing cases in its output.
#
# Expects: TEST_EXECUTABLE, TEST_FILE, TEST_TIMEOUT, TEST_WORKING_DIRECTORY; TEST_PREFIX, when set,
# goes before each entry's name, so that one suite built into two binaries makes two entries.
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIRECTORY}"
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE status
  TIMEOUT 60)
if(NOT status EQUAL 0)
  file(REMOVE "${TEST_FILE}")
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${status}):\n${listing}${listing_errors}")
endif()

# Suite lines start in the first column and end with "." (a typed or parameterised suite may be followed
# by a "# TypeParam = ..." comment); case lines are indented.
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    set(entry "${TEST_PREFIX}${suite}")
    string(APPEND script
      "add_test([==[${entry}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${entry}]==] PROPERTIES TIMEOUT ${TEST_TIMEOUT}"
      " WORKING_DIRECTORY [==[${TEST_WORKING_DIRECTORY}]==])\n")
  endif()
endforeach()
file(WRITE "${TEST_FILE}" "${script}")
