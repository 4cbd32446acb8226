# Fails unless the program PROGRAM, read by READELF, names libc.so.6 as the
# only library it needs. A program that needs none (a static build), or a
# machine without readelf, is reported as skipped, with the reason.
#
# LEFT_OUT, when given, is the list of left-out cases a skip is added to.
#
#   cmake -DPROGRAM=... -DREADELF=... [-DLEFT_OUT=...] -P check_needed_libraries.cmake
function(skip reason)
    message("skipped: ${reason}")
    if(LEFT_OUT)
        file(APPEND "${LEFT_OUT}" "not run: the libraries a dynamic tavelix-index needs (${reason})\n")
    endif()
endfunction()

if(NOT READELF)
    skip("readelf is not installed (binutils)")
    return()
endif()
execute_process(COMMAND ${READELF} -d ${PROGRAM}
    OUTPUT_VARIABLE dynamic_section RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    skip("${PROGRAM} is not a program readelf can read: ${errors}")
    return()
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed_lines "${dynamic_section}")
set(needed "")
foreach(line IN LISTS needed_lines)
    string(REGEX REPLACE ".*\\[([^]]*)\\]$" "\\1" library "${line}")
    list(APPEND needed "${library}")
endforeach()
if(needed STREQUAL "")
    skip("this build links it statically")
elseif(NOT needed STREQUAL "libc.so.6")
    message(FATAL_ERROR "${PROGRAM} needs ${needed}; it should need libc.so.6 alone")
else()
    message("${PROGRAM} needs libc.so.6 alone")
endif()
