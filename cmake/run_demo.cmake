# Runs the program on the sample index in a scratch folder, then shows the
# console output, the exit status and the masth.sor it wrote.
# Called with -DPROGRAM=<tavelix-index> -DSAMPLE=<masth.ind> -DFOLDER=<scratch>.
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
