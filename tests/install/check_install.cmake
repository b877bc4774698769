# `cmake --install` into a staging folder (DESTDIR): the programs, their
# language files and the icon in the program folder, the desktop entry where
# desktops look for it, naming the installed program; desktop-file-validate
# accepts it. Run by ctest with BUILD_DIR, PREFIX and APPLICATIONS_DIR.
set(stage "${BUILD_DIR}/install-check")
file(REMOVE_RECURSE "${stage}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${stage}" "${CMAKE_COMMAND}" --install "${BUILD_DIR}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()

foreach(name Travesko TraveskoSrv TraveskoRC English.xml Deutsch.xml travesko.svg)
    if(NOT EXISTS "${stage}${PREFIX}/${name}")
        message(FATAL_ERROR "not installed: ${PREFIX}/${name}\n${output}")
    endif()
endforeach()
# The installed service program runs.
execute_process(COMMAND "${stage}${PREFIX}/TraveskoSrv" --help RESULT_VARIABLE result OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output MATCHES "^Usage: TraveskoSrv ")
    message(FATAL_ERROR "the installed TraveskoSrv --help gave ${result}:\n${output}")
endif()

set(entry "${stage}${APPLICATIONS_DIR}/travesko.desktop")
if(NOT EXISTS "${entry}")
    message(FATAL_ERROR "no desktop entry: ${APPLICATIONS_DIR}/travesko.desktop\n${output}")
endif()
file(STRINGS "${entry}" exec REGEX "^Exec=")
if(NOT exec STREQUAL "Exec=${PREFIX}/Travesko")
    message(FATAL_ERROR "the desktop entry starts \"${exec}\", not ${PREFIX}/Travesko")
endif()
execute_process(COMMAND desktop-file-validate "${entry}" RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate: ${output}")
endif()
file(REMOVE_RECURSE "${stage}")
