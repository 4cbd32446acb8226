# Runs COMMAND (a list) and writes its standard output to OUTPUT; fails
# when the command does or says anything on standard error.
# Called with -DCOMMAND=<program;arguments...> -DOUTPUT=<file>.
execute_process(COMMAND ${COMMAND} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "${COMMAND} failed (${status}):\n${errors}")
endif()
