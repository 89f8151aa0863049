# lumavo_find_tool(<var> <program>): sets <var> to the command that runs <program>, found at configure
# time. Without it the configure still succeeds, and only the steps that run the command fail, with a
# message that names the missing program (a shell stands in for it and ignores the arguments).
function(lumavo_find_tool var program)
  find_program(LUMAVO_TOOL_${program} ${program})
  if(LUMAVO_TOOL_${program})
    set(${var} "${LUMAVO_TOOL_${program}}" PARENT_SCOPE)
  else()
    set(${var} sh -c "echo 'this step needs ${program}, which is not installed: run tools/setup.sh' >&2; exit 1"
        ${program} PARENT_SCOPE)
  endif()
endfunction()
