# Prints the cases that the tests could not run here, from the list LIST
# they wrote them down in, one a line with its reason, after a test run:
# ctest shows a test as skipped, but not why.
#
#   cmake -DLIST=... -P print_left_out.cmake
if(NOT EXISTS "${LIST}")
    return()
endif()
file(STRINGS "${LIST}" left_out)
list(REMOVE_DUPLICATES left_out)
list(SORT left_out)
list(LENGTH left_out count)
if(count EQUAL 0)
    return()
endif()
set(cases "${count} cases")
if(count EQUAL 1)
    set(cases "1 case")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E echo
    "${cases} could not run here, each for the reason given (TAVELIX_NO_SKIPS=1 makes them failures):")
foreach(line IN LISTS left_out)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "  ${line}")
endforeach()
