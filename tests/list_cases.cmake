# Lists a test program's cases for ctest, run right after the program is
# linked (travesko_test_program_new in tests/CMakeLists.txt). Writes two
# files of add_test calls; the program's include script picks one each time
# ctest reads the tests:
#  - <OUT>_cases.cmake: each case in a process of its own, under its own
#    name (Suite.Case), for running one case by name;
#  - <OUT>_batches.cmake: what CI runs (TRAVESKO_TEST_BATCHES=1): the cases in
#    a few processes per program, <program>.batch-<i>-of-<n>, each running
#    every n-th case by --gtest_filter (gtest runs them in program order). Starting and ending an
#    AddressSanitizer program costs most of a short case's time (the
#    sanitizer's set-up, LeakSanitizer's scan at exit); a batch pays it once.
#    Cases that need a process of their own keep their entry of one case:
#    every case of an ALONE program, the cases of the sources in OWN_FILES,
#    and the death tests (gtest forks for them; a suite named *DeathTest).
# A failing case of a batch shows as "[  FAILED  ] Suite.Case" in the batch's
# output, and the batch fails.
#
# Arguments (-D): PROGRAM (the test program), NAME (its target name), OUT (the
# path before _cases.cmake / _batches.cmake), WORKDIR, LABELS and OWN_FILES
# (lists joined by "|"), ALONE (1 or 0), BATCH_CASES (cases per batch),
# TIMEOUT (the listing's, in seconds).
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" labels "${LABELS}")
string(REPLACE "|" ";" own_files "${OWN_FILES}")
set(listing_json "${OUT}_listing.json")
file(REMOVE "${listing_json}")
execute_process(
    COMMAND "${PROGRAM}" --gtest_list_tests "--gtest_output=json:${listing_json}"
    WORKING_DIRECTORY "${WORKDIR}"
    TIMEOUT ${TIMEOUT}
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE listing_errors
    RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT EXISTS "${listing_json}")
    message(FATAL_ERROR "Listing the cases of ${PROGRAM} failed (${result}):\n${listing}\n${listing_errors}")
endif()

# The source file of each case, from the JSON listing (one key a line): a
# case's "name" line is followed by its "file" line. Only those lines are
# read: CMake's lists take an unmatched "[" (the listing's `"testsuites": [`)
# as opening a group, which would swallow every line after it into one.
set(own_cases)
file(STRINGS "${listing_json}" json_lines REGEX "^ +\"(name|file)\": ")
set(suite)
set(case)
foreach(line IN LISTS json_lines)
    if(line MATCHES "^      \"name\": \"(.*)\",$")
        string(REPLACE "\\/" "/" suite "${CMAKE_MATCH_1}") # JSON writes "/" as "\/"
    elseif(line MATCHES "^          \"name\": \"(.*)\",$")
        string(REPLACE "\\/" "/" case "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^          \"file\": \"(.*)\",$")
        string(REPLACE "\\/" "/" file_path "${CMAKE_MATCH_1}")
        get_filename_component(file_name "${file_path}" NAME)
        if(file_name IN_LIST own_files)
            list(APPEND own_cases "${suite}.${case}")
        endif()
    endif()
endforeach()
file(REMOVE "${listing_json}")

# The text listing gives the names ctest shows, as CMake's gtest_discover_tests
# makes them (the same names as before, and as in ctest's times of earlier
# runs): "Suite.Case", a value-parameterised case with its parameter after the
# name, a typed "Suite.Case<Type>".
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" listing "${listing}")
set(all_cases)
set(all_names)
foreach(line IN LISTS listing)
    if(line STREQUAL "" OR line MATCHES "^Running main")
        continue()
    endif()
    if(NOT line MATCHES "^  ")
        string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
        if(line MATCHES "#")
            string(REGEX REPLACE "/.*" "" pretty_suite "${line}")
            string(REGEX REPLACE ".*/[0-9]+[ .#]+TypeParam = (.*)" "<\\1>" type_suffix "${line}")
        else()
            set(pretty_suite "${suite}")
            set(type_suffix "")
        endif()
        string(REGEX REPLACE "^DISABLED_" "" pretty_suite "${pretty_suite}")
    else()
        string(STRIP "${line}" case)
        if(case MATCHES "#")
            string(REGEX REPLACE "/[0-9]+[ #]+GetParam\\(\\) = " "/" pretty_case "${case}")
        else()
            string(REGEX REPLACE " +#.*" "" pretty_case "${case}")
        endif()
        string(REGEX REPLACE "^DISABLED_" "" pretty_case "${pretty_case}")
        string(REGEX REPLACE " +#.*" "" case "${case}")
        list(APPEND all_cases "${suite}.${case}")
        list(APPEND all_names "${pretty_suite}.${pretty_case}${type_suffix}")
    endif()
endforeach()

function(quoted var text)
    set(guard "=")
    while(text MATCHES "]${guard}]")
        string(APPEND guard "=")
    endwhile()
    set(${var} "[${guard}[${text}]${guard}]" PARENT_SCOPE)
endfunction()

list(JOIN labels ";" labels_text)
quoted(labels_arg "${labels_text}")
quoted(program_arg "${PROGRAM}")
quoted(workdir_arg "${WORKDIR}")
set(common_properties "WORKING_DIRECTORY ${workdir_arg} LABELS ${labels_arg} ENVIRONMENT QT_QPA_PLATFORM=offscreen")

# add_test of one case, into the variable named by out.
function(one_case_entry out case name)
    quoted(name_arg "${name}")
    quoted(filter_arg "--gtest_filter=${case}")
    set(text "add_test(${name_arg} ${program_arg} ${filter_arg} --gtest_also_run_disabled_tests)\n")
    string(APPEND text "set_tests_properties(${name_arg} PROPERTIES ${common_properties}"
        " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
    if(case MATCHES "(^|\\.)DISABLED_")
        string(APPEND text "set_tests_properties(${name_arg} PROPERTIES DISABLED TRUE)\n")
    endif()
    set(${out} "${${out}}${text}" PARENT_SCOPE)
endfunction()

set(cases_script "")
set(batches_script "")
set(batched)
list(LENGTH all_cases count)
if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
        list(GET all_cases ${i} case)
        list(GET all_names ${i} name)
        one_case_entry(cases_script "${case}" "${name}")
        if(ALONE OR case IN_LIST own_cases OR case MATCHES "^[^.]*DeathTest[./]")
            one_case_entry(batches_script "${case}" "${name}")
        elseif(NOT case MATCHES "(^|\\.)DISABLED_")
            list(APPEND batched "${case}")
        endif()
    endforeach()
endif()

# The batches: case i goes to batch i mod n, so that the cases of a slow
# suite (a table of cases each copying a large file, say) are spread over
# the batches rather than making one batch the last to end.
list(LENGTH batched batched_count)
if(batched_count GREATER 0)
    math(EXPR batch_total "(${batched_count} + ${BATCH_CASES} - 1) / ${BATCH_CASES}")
    foreach(batch RANGE 1 ${batch_total})
        set(batch_cases_${batch})
    endforeach()
    set(index 0)
    foreach(case IN LISTS batched)
        math(EXPR batch "${index} % ${batch_total} + 1")
        list(APPEND batch_cases_${batch} "${case}")
        math(EXPR index "${index} + 1")
    endforeach()
    foreach(batch RANGE 1 ${batch_total})
        list(JOIN batch_cases_${batch} ":" filter)
        quoted(name_arg "${NAME}.batch-${batch}-of-${batch_total}")
        quoted(filter_arg "--gtest_filter=${filter}")
        string(APPEND batches_script "add_test(${name_arg} ${program_arg} ${filter_arg})\n"
            "set_tests_properties(${name_arg} PROPERTIES ${common_properties})\n")
    endforeach()
endif()

file(WRITE "${OUT}_cases.cmake" "${cases_script}")
file(WRITE "${OUT}_batches.cmake" "${batches_script}")
