# Prints the cases that the tests could not run here, and those that this
# build does not have, from the list LIST they wrote them down in, one a
# line with its reason, after a test run: ctest shows a test as skipped,
# but not why.
#
#   cmake -DLIST=... -P print_left_out.cmake
if(NOT EXISTS "${LIST}")
    return()
endif()
file(STRINGS "${LIST}" listed)
list(REMOVE_DUPLICATES listed)
list(SORT listed)
# A case that needs what this machine lacks is a failure with
# TAVELIX_NO_SKIPS=1; one that this build does not have is listed apart.
set(left_out "${listed}")
set(not_built "${listed}")
list(FILTER left_out INCLUDE REGEX "^not run: ")
list(FILTER not_built INCLUDE REGEX "^not in this build: ")
function(print_cases lines heading)
    list(LENGTH lines count)
    if(count EQUAL 0)
        return()
    endif()
    set(cases "${count} cases")
    if(count EQUAL 1)
        set(cases "1 case")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${cases} ${heading}:")
    foreach(line IN LISTS lines)
        execute_process(COMMAND ${CMAKE_COMMAND} -E echo "  ${line}")
    endforeach()
endfunction()
print_cases("${left_out}" "could not run here, each for the reason given (TAVELIX_NO_SKIPS=1 makes them failures)")
print_cases("${not_built}" "are not part of this build, each for the reason given")
