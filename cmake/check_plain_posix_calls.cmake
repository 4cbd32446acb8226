# Fails when the program PROGRAM, read by READELF, calls any of the calls
# that only some systems have (statx, getrandom, the extended attribute
# calls): a build of plain POSIX calls must not. A program that calls no
# library (a static build), or a machine without readelf, is reported as
# skipped, with the reason.
#
# LEFT_OUT, when given, is the list of left-out cases a skip is added to.
#
#   cmake -DPROGRAM=... -DREADELF=... [-DLEFT_OUT=...] -P check_plain_posix_calls.cmake
function(skip reason)
    message("skipped: ${reason}")
    if(LEFT_OUT)
        file(APPEND "${LEFT_OUT}" "not run: the calls of a build of plain POSIX calls (${reason})\n")
    endif()
endfunction()

if(NOT READELF)
    skip("readelf is not installed (binutils)")
    return()
endif()
execute_process(COMMAND ${READELF} --dyn-syms --wide ${PROGRAM}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    skip("${PROGRAM} is not a program readelf can read: ${errors}")
    return()
endif()
if(NOT symbols MATCHES " UND ")
    skip("this build links it statically")
    return()
endif()
set(called "")
foreach(call statx getrandom listxattr llistxattr flistxattr getxattr lgetxattr fgetxattr setxattr lsetxattr fsetxattr
        removexattr lremovexattr fremovexattr)
    if(symbols MATCHES " UND +${call}(@[^ \n]*)?[ \n]")
        list(APPEND called ${call})
    endif()
endforeach()
if(called)
    message(FATAL_ERROR "${PROGRAM} calls ${called}, which a build of plain POSIX calls must not")
endif()
message("${PROGRAM} calls none of statx, getrandom or the extended attribute calls")
