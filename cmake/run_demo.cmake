# Runs the sorter on the sample index in a scratch folder, then shows the
# console output, the exit status and the masth.sor it wrote; then runs the
# checker on the same index and shows its report, which says why the
# entries land where they do.
# Called with -DPROGRAM=<tavelix-index> -DCHECKER=<tavelix-index-check>
# -DSAMPLE=<masth.ind> -DFOLDER=<scratch>.
file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")
file(COPY "${SAMPLE}" DESTINATION "${FOLDER}")

message(STATUS "Running tavelix-index in ${FOLDER}")
execute_process(COMMAND "${PROGRAM}" WORKING_DIRECTORY "${FOLDER}" RESULT_VARIABLE status)
message(STATUS "Exit status: ${status}")
message(STATUS "masth.sor:")
execute_process(COMMAND "${CMAKE_COMMAND}" -E cat masth.sor WORKING_DIRECTORY "${FOLDER}")
if(NOT status EQUAL 0)
    message(FATAL_ERROR "tavelix-index ended with status ${status}")
endif()

# Status 1 means the checker gave warnings, as it does on the sample: only
# a failure to check (2) fails the demo.
message(STATUS "Running tavelix-index-check in ${FOLDER}: what will surprise in this index, and why")
execute_process(COMMAND "${CHECKER}" WORKING_DIRECTORY "${FOLDER}" RESULT_VARIABLE check_status)
message(STATUS "Exit status: ${check_status} (1: there were warnings)")
if(NOT check_status EQUAL 0 AND NOT check_status EQUAL 1)
    message(FATAL_ERROR "tavelix-index-check ended with status ${check_status}")
endif()
