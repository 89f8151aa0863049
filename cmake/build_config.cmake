# The build settings as C++ constants.

# Sets OUT_VAR to TEXT written as the inside of a C++ string literal: whatever the text holds, the literal
# compiles to exactly that text.
function(lumavo_cxx_string_body OUT_VAR TEXT)
  string(REPLACE "\\" "\\\\" text "${TEXT}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${OUT_VAR} "${text}" PARENT_SCOPE)
endfunction()

# Writes the header of build settings to OUT, in the C++ namespace NAMESPACE.
# lumavo_build_config(OUT NAMESPACE DEV CATALOGUE_HOST VIDEOS_DIR TOOL_TIMEOUT)
function(lumavo_build_config OUT)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAMESPACE;DEV;CATALOGUE_HOST;VIDEOS_DIR;TOOL_TIMEOUT" "")
  if(NOT arg_TOOL_TIMEOUT MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "LUMAVO_TOOL_TIMEOUT must be a whole number of seconds above 0, not `${arg_TOOL_TIMEOUT}`")
  endif()
  set(build_namespace "${arg_NAMESPACE}")
  if(arg_DEV)
    set(use_dev_server true)
  else()
    set(use_dev_server false)
  endif()
  lumavo_cxx_string_body(catalogue_host "${arg_CATALOGUE_HOST}")
  lumavo_cxx_string_body(videos_dir "${arg_VIDEOS_DIR}")
  set(tool_timeout "${arg_TOOL_TIMEOUT}")
  # The player window's label, written once for the host and the pages: the pages import the same file.
  set(windows_file "${PROJECT_SOURCE_DIR}/web/src/windows.json")
  file(READ "${windows_file}" windows)
  string(JSON player_label GET "${windows}" player)
  lumavo_cxx_string_body(player_label "${player_label}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${windows_file}")
  configure_file(${PROJECT_SOURCE_DIR}/host/build_config.hpp.in ${OUT} @ONLY)
endfunction()
