# Builds an installer package with wixl and fails on anything it says: wixl ignores an attribute or
# element that it does not know with only a warning, and the package would lack what it meant.
# wixl finds the files that the package holds by names relative to its working folder.
#   cmake -DWIXL=<wixl> -DSOURCE=<.wxs> -DOUTPUT=<.msi> -DVERSION=<A.B.C.D> -DFILES=<folder>
#         -DCOMPONENT=<file name> -DKEYSWEEP=<file name> -DZQCHECK=<file name>
#         -DREFERENCE=<file name> -P run_wixl.cmake
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
file(REMOVE ${OUTPUT})
execute_process(
  COMMAND ${WIXL} --arch x64 -D ProductVersion=${VERSION} -D ComponentFile=${COMPONENT}
          -D KeysweepFile=${KEYSWEEP} -D ZqcheckFile=${ZQCHECK} -D MethodReferenceFile=${REFERENCE}
          -o ${OUTPUT} ${SOURCE}
  WORKING_DIRECTORY ${FILES}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE said
  ERROR_VARIABLE said)
if(NOT status EQUAL 0 OR NOT said STREQUAL "")
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "wixl (exit ${status}) on ${SOURCE}:\n${said}")
endif()
