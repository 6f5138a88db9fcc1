# The objects that a method call runs through use neither the toolchain's emulated thread storage
# nor guarded local statics: the first use of either on a thread may allocate, and a failure there
# ends the client's process.
#   cmake -DNM=<nm> "-DOBJECTS=<object>;..." -P check_no_aborting_storage.cmake
set(faults "")
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND ${NM} -u ${object} OUTPUT_VARIABLE undefined RESULT_VARIABLE failed)
  if(failed)
    list(APPEND faults "nm could not read ${object}")
  endif()
  string(REGEX MATCHALL "_(_emutls_get_address|__cxa_guard_acquire)" used "${undefined}")
  if(used)
    get_filename_component(name ${object} NAME)
    list(REMOVE_DUPLICATES used)
    list(APPEND faults "${name} uses ${used}")
  endif()
endforeach()
if(faults)
  string(REPLACE ";" "\n  " faults "${faults}")
  message(FATAL_ERROR "${faults}")
endif()
message(STATUS "no emulated thread storage or guarded statics in the objects of a call")
