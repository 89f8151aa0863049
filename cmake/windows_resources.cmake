# lumavo_windows_resources(<executable>)
#
# Makes <executable> a program of the graphical subsystem and compiles its resources in: the icon group 32512
# (16, 32, 128 and 256 px, made at build time: the 16 px image from the window icon's pixels in host/icon.cpp,
# the larger ones drawn from data/icon.svg by rsvg-convert), the version
# record (the project's name and version; the description as host/config.cpp has it) and the manifest.
function(lumavo_windows_resources target)
  set(config "${PROJECT_SOURCE_DIR}/host/config.cpp")
  file(READ "${config}" config_text)
  set(LUMAVO_PRODUCT_NAME "${PROJECT_NAME}")
  if(NOT config_text MATCHES "\\.description = \"([^\"]*)\"")
    message(FATAL_ERROR "${config}: no description found")
  endif()
  set(LUMAVO_DESCRIPTION "${CMAKE_MATCH_1}")
  set_property(DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${config}")

  set(dir "${CMAKE_CURRENT_BINARY_DIR}/resources")
  set(LUMAVO_ICO "${dir}/lumavo.ico")
  set(LUMAVO_MANIFEST "${PROJECT_SOURCE_DIR}/host/windows/lumavo.manifest")
  # Not found, the name is passed as it is, and make_icon.py says which package has it.
  find_program(LUMAVO_RSVG_CONVERT rsvg-convert DOC "librsvg's converter, which draws the larger icon images")
  set(rsvg_convert rsvg-convert)
  if(LUMAVO_RSVG_CONVERT)
    set(rsvg_convert "${LUMAVO_RSVG_CONVERT}")
  endif()
  set(svg "${PROJECT_SOURCE_DIR}/data/icon.svg")
  add_custom_command(
    OUTPUT "${LUMAVO_ICO}"
    COMMAND /usr/bin/python3 "${PROJECT_SOURCE_DIR}/tools/make_icon.py" "${PROJECT_SOURCE_DIR}/host/icon.cpp"
            "${svg}" "${rsvg_convert}" "${LUMAVO_ICO}" 16 32 128 256
    DEPENDS "${PROJECT_SOURCE_DIR}/tools/make_icon.py" "${PROJECT_SOURCE_DIR}/host/icon.cpp" "${svg}"
    COMMENT "Making lumavo.ico from the window icon and the vector icon"
    VERBATIM)
  configure_file("${PROJECT_SOURCE_DIR}/host/windows/lumavo.rc.in" "${dir}/lumavo.rc" @ONLY)
  set_source_files_properties("${dir}/lumavo.rc" PROPERTIES OBJECT_DEPENDS "${LUMAVO_ICO};${LUMAVO_MANIFEST}")
  target_sources(${target} PRIVATE "${dir}/lumavo.rc")
  set_property(TARGET ${target} PROPERTY LUMAVO_ICO "${LUMAVO_ICO}")  # the installer shows it too
  target_link_options(${target} PRIVATE -mwindows)
endfunction()
