# lumavo_asset_table(<lib-target> DIST <dir> DEPENDS <file-or-target>...)
#
# Makes the static library <lib-target> holding host::asset_table() for the files under <dir>, packed at
# build time by the pack_assets tool. DEPENDS names what produces <dir> (a stamp file or a target); the
# tool's depfile adds every file and folder it read, so edits inside <dir> repack the table too. The
# generated source is only rewritten when its content changes.
#
# Each table records its folder in the target property LUMAVO_ASSET_DIST, and its name in the global
# property LUMAVO_ASSET_TABLES, so that tests can check every table against the files it came from.
function(lumavo_asset_table lib)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIST" "DEPENDS")
  if(NOT arg_DIST)
    message(FATAL_ERROR "lumavo_asset_table(${lib}): DIST <dir> is required")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "lumavo_asset_table(${lib}): unexpected arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  cmake_path(ABSOLUTE_PATH arg_DIST BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE dist)
  string(REGEX REPLACE "(.)/+$" "\\1" dist "${dist}")  # "dist/" and "dist" are one folder

  set(source "${CMAKE_CURRENT_BINARY_DIR}/${lib}.cpp")
  add_custom_command(
    OUTPUT "${source}"
    COMMAND pack_assets "${dist}" "${source}" "${source}.d"
    DEPENDS pack_assets ${arg_DEPENDS}
    DEPFILE "${source}.d"
    COMMENT "Packing ${dist} into ${lib}"
    VERBATIM)

  add_library(${lib} STATIC "${source}")
  target_link_libraries(${lib} PUBLIC lumavo_shell_core)
  set_target_properties(${lib} PROPERTIES LUMAVO_ASSET_DIST "${dist}")
  set_property(GLOBAL APPEND PROPERTY LUMAVO_ASSET_TABLES ${lib})
endfunction()
