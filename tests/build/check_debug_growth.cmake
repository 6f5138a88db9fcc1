# Fails when the debug information of LARGE is more than FACTOR times that of SMALL.
#   cmake -DOBJDUMP=<objdump> -DSMALL=<object> -DLARGE=<object> -DFACTOR=<n> -P check_debug_growth.cmake
function(debug_info_size object out)
  execute_process(COMMAND ${OBJDUMP} -h ${object} OUTPUT_VARIABLE sections RESULT_VARIABLE failed)
  if(failed OR NOT sections MATCHES "\\.debug_info +([0-9a-f]+)")
    message(FATAL_ERROR "no debug information found in ${object}")
  endif()
  math(EXPR size "0x${CMAKE_MATCH_1}")
  set(${out} ${size} PARENT_SCOPE)
endfunction()

debug_info_size(${SMALL} small)
debug_info_size(${LARGE} large)
message(STATUS "debug information: ${small} bytes for the small class, ${large} for the large one")
math(EXPR bound "${small} * ${FACTOR}")
if(large GREATER bound)
  message(FATAL_ERROR "the large class has more than ${FACTOR} times the debug information")
endif()
