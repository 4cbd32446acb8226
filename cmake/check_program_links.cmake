# Checks what the program PROGRAM, read by READELF, takes from the system's
# libraries, as CHECK says:
#   needed_libraries   it needs libc.so.6 and no other library (a dynamic
#                      tavelix-index or tavelix-index-check must);
#   plain_posix_calls  it calls none of the calls that only some systems
#                      have (statx, getrandom, the extended attribute calls),
#                      as a build of plain POSIX calls must not.
# A program that takes nothing from a library (a static build), or a machine
# without readelf, is reported as skipped, with the reason, and added to the
# list of left-out cases LEFT_OUT when that is given.
#
#   cmake -DCHECK=... -DPROGRAM=... -DREADELF=... [-DLEFT_OUT=...] -P check_program_links.cmake
get_filename_component(program_name "${PROGRAM}" NAME_WE)
set(what_is_checked_needed_libraries "the libraries a dynamic ${program_name} needs")
set(what_is_checked_plain_posix_calls "the calls of ${program_name} in a build of plain POSIX calls")

function(skip reason)
    message("skipped: ${reason}")
    if(LEFT_OUT)
        file(APPEND "${LEFT_OUT}" "not run: ${what_is_checked_${CHECK}} (${reason})\n")
    endif()
endfunction()

if(NOT READELF)
    skip("readelf is not installed (binutils)")
    return()
endif()
execute_process(COMMAND ${READELF} --dynamic --dyn-syms --wide ${PROGRAM}
    OUTPUT_VARIABLE dynamic RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    skip("${PROGRAM} is not a program readelf can read: ${errors}")
    return()
endif()
if(NOT dynamic MATCHES "\\(NEEDED\\)")
    skip("this build links it statically")
    return()
endif()

if(CHECK STREQUAL "needed_libraries")
    string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed_lines "${dynamic}")
    set(needed "")
    foreach(line IN LISTS needed_lines)
        string(REGEX REPLACE ".*\\[([^]]*)\\]$" "\\1" library "${line}")
        list(APPEND needed "${library}")
    endforeach()
    if(NOT needed STREQUAL "libc.so.6")
        message(FATAL_ERROR "${PROGRAM} needs ${needed}; it should need libc.so.6 alone")
    endif()
    message("${PROGRAM} needs libc.so.6 alone")
elseif(CHECK STREQUAL "plain_posix_calls")
    set(called "")
    foreach(call statx getrandom listxattr llistxattr flistxattr getxattr lgetxattr fgetxattr setxattr lsetxattr
            fsetxattr removexattr lremovexattr fremovexattr)
        if(dynamic MATCHES " UND +${call}(@[^ \n]*)?[ \n]")
            list(APPEND called ${call})
        endif()
    endforeach()
    if(called)
        message(FATAL_ERROR "${PROGRAM} calls ${called}, which a build of plain POSIX calls must not")
    endif()
    message("${PROGRAM} calls none of statx, getrandom or the extended attribute calls")
else()
    message(FATAL_ERROR "no check '${CHECK}'")
endif()
