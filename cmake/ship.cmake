# zq_ship(TARGET FILE_NAME): puts a built program or library into the deliverables folder as
# FILE_NAME (which may name a subfolder), stripped, with its debug information beside it in FILE_NAME.debug. The stripped file
# names that file in its debug link, where a debugger looks for it.
function(zq_ship target file_name)
  set(shipped ${ZQ_DIST_DIR}/${file_name})
  get_filename_component(folder ${shipped} DIRECTORY)
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${shipped} ${shipped}.debug
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${shipped}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${shipped}.debug
            $<TARGET_FILE:${target}> ${shipped}
    VERBATIM)
endfunction()
