# The component file as the platform loads it: a 32-bit PE image that exports the four server
# functions by name at ordinals 1 to 4 and imports nothing but libraries of the system itself; and
# the component's own code keeps nothing in the toolchain's emulated thread storage, whose first use
# on a thread allocates and aborts the process when that fails.
#   cmake -DOBJDUMP=<objdump> -DNM=<nm> -DCOMPONENT=<ZarpenQuintor.ocx>
#         -DUNSTRIPPED=<the component as linked, with its symbols> -P check_component_file.cmake
execute_process(COMMAND ${OBJDUMP} -p ${COMPONENT} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objdump could not read ${COMPONENT}")
endif()
set(faults "")

if(NOT dump MATCHES "Magic[ \t]+010b")
  list(APPEND faults "not a PE32 image")
endif()

# objdump numbers the name table by ordinal minus the base.
if(NOT dump MATCHES "Ordinal Base 1\n")
  list(APPEND faults "export ordinals do not start at 1")
endif()
string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [A-Za-z_][A-Za-z0-9_@]*\n" names "${dump}")
set(expected "0 DllCanUnloadNow;1 DllGetClassObject;2 DllRegisterServer;3 DllUnregisterServer")
set(exports "")
foreach(line IN LISTS names)
  string(REGEX REPLACE "\t\\[ *([0-9]+)\\] ([^\n]*)\n" "\\1 \\2" entry "${line}")
  list(APPEND exports "${entry}")
endforeach()
if(NOT exports STREQUAL expected)
  list(APPEND faults "exports are \"${exports}\", expected \"${expected}\"")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]*" imports "${dump}")
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${import}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll MATCHES "^(kernel32|advapi32|user32|gdi32|ole32|oleaut32|rpcrt4|shell32|shlwapi|version|msvcrt)\\.dll$")
    list(APPEND faults "imports ${dll}, which is not a system library")
  endif()
endforeach()
if(NOT imports)
  list(APPEND faults "no import table found")
endif()

execute_process(COMMAND ${NM} ${UNSTRIPPED} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed OR NOT symbols MATCHES "DllGetClassObject")
  list(APPEND faults "nm could not read the symbols of ${UNSTRIPPED}")
endif()
# Emulated thread variables are named __emutls_v.<mangled name>; ours are in namespace zq.
string(REGEX MATCHALL "__emutls_v\._ZN2zq[^
]*" emulated "${symbols}")
if(emulated)
  list(APPEND faults "keeps emulated thread storage: ${emulated}")
endif()

if(faults)
  string(REPLACE ";" "\n  " faults "${faults}")
  message(FATAL_ERROR "${COMPONENT}:\n  ${faults}")
endif()
message(STATUS "component file: PE32, four exports at ordinals 1-4, system imports only, no emulated thread storage")
