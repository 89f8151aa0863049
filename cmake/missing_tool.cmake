# lumavo_find_tool(<var> <program>): sets <var> to the command that runs <program>, found on PATH at
# configure time. Without it the configure still succeeds, and only the steps that run the command fail,
# with a message that names the missing program (this file run in script mode stands in for it).
if(CMAKE_SCRIPT_MODE_FILE)
  message(FATAL_ERROR "this step needs ${LUMAVO_MISSING}, which is not on PATH: run tools/setup.sh")
endif()

set(LUMAVO_MISSING_TOOL_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")
function(lumavo_find_tool var program)
  find_program(LUMAVO_TOOL_${program} ${program})
  if(LUMAVO_TOOL_${program})
    set(${var} "${LUMAVO_TOOL_${program}}" PARENT_SCOPE)
  else()
    set(${var} "${CMAKE_COMMAND}" -DLUMAVO_MISSING=${program} -P "${LUMAVO_MISSING_TOOL_SCRIPT}" PARENT_SCOPE)
  endif()
endfunction()
