# Renders the manual page with every checker given and fails on any warning.
# Called with -DPAGE=<page> -DGROFF=<groff or empty> -DMANDOC=<mandoc or empty>.
set(checked 0)
if(GROFF)
    execute_process(COMMAND "${GROFF}" -man -ww -z "${PAGE}"
        RESULT_VARIABLE status ERROR_VARIABLE warnings OUTPUT_VARIABLE output)
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
        message(FATAL_ERROR "groff on ${PAGE}:\n${warnings}")
    endif()
    math(EXPR checked "${checked} + 1")
endif()
if(MANDOC)
    execute_process(COMMAND "${MANDOC}" -Tlint -Wall "${PAGE}"
        RESULT_VARIABLE status ERROR_VARIABLE warnings OUTPUT_VARIABLE output)
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "" OR NOT output STREQUAL "")
        message(FATAL_ERROR "mandoc on ${PAGE}:\n${output}${warnings}")
    endif()
    math(EXPR checked "${checked} + 1")
endif()
if(checked EQUAL 0)
    message(FATAL_ERROR "neither groff nor mandoc was found")
endif()
