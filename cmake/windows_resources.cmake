# lumavo_windows_resources(<executable>)
#
# Makes <executable> a program of the graphical subsystem and compiles its resources in: the icon group 32512
# (16, 32, 128 and 256 px, made at build time from the window icon's pixels in host/icon.cpp), the version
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
  add_custom_command(
    OUTPUT "${LUMAVO_ICO}"
    COMMAND /usr/bin/python3 "${PROJECT_SOURCE_DIR}/tools/make_icon.py" "${PROJECT_SOURCE_DIR}/host/icon.cpp"
            "${LUMAVO_ICO}" 16 32 128 256
    DEPENDS "${PROJECT_SOURCE_DIR}/tools/make_icon.py" "${PROJECT_SOURCE_DIR}/host/icon.cpp"
    COMMENT "Making lumavo.ico from the window icon"
    VERBATIM)
  configure_file("${PROJECT_SOURCE_DIR}/host/windows/lumavo.rc.in" "${dir}/lumavo.rc" @ONLY)
  set_source_files_properties("${dir}/lumavo.rc" PROPERTIES OBJECT_DEPENDS "${LUMAVO_ICO};${LUMAVO_MANIFEST}")
  target_sources(${target} PRIVATE "${dir}/lumavo.rc")
  set_property(TARGET ${target} PROPERTY LUMAVO_ICO "${LUMAVO_ICO}")  # the installer shows it too
  target_link_options(${target} PRIVATE -mwindows)
endfunction()
