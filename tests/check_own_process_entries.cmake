# Checks that CI's listing of a test program (tests/list_cases.cmake) keeps a
# case of an OWN_PROCESS source in an entry of its own: BATCHES is the
# program's _batches.cmake, CASE the ctest name of one such case.
cmake_minimum_required(VERSION 3.25)
file(READ "${BATCHES}" text)
string(FIND "${text}" "add_test([=[${CASE}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "${CASE} has no entry of its own in ${BATCHES}: it runs in a shared batch")
endif()
