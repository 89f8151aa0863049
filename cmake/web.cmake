# Builds the pages under web/ with Vite into a folder that becomes the asset table.
#
#   lumavo_web_build(<target> OUTDIR <dir> CATALOGUE_ORIGIN <origin> CONTENT_ORIGIN <origin>)
#
# Adds the custom target <target>, which (re)builds the site into <dir> whenever a file under
# web/ other than node_modules/ and dist/ changes, and sets <target>_STAMP in the caller's scope
# to the stamp file <dir>.stamp written after a successful build.
#
# The build step itself runs this same file in script mode (cmake -P), so that the check for
# the installed npm packages, the cleaning and the build happen when the target is built.

if(CMAKE_SCRIPT_MODE_FILE)
  foreach(var IN ITEMS LUMAVO_WEB_DIR LUMAVO_WEB_OUTDIR LUMAVO_WEB_STAMP LUMAVO_NPM
                       LUMAVO_CATALOGUE_ORIGIN LUMAVO_CONTENT_ORIGIN)
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "web.cmake: ${var} is not set")
    endif()
  endforeach()
  if(NOT IS_DIRECTORY "${LUMAVO_WEB_DIR}/node_modules")
    message(FATAL_ERROR
      "Lumavo web build: ${LUMAVO_WEB_DIR}/node_modules is missing. "
      "Run the setup script first; it installs the pages' npm packages (npm ci in web/).")
  endif()
  file(REMOVE "${LUMAVO_WEB_STAMP}")
  file(REMOVE_RECURSE "${LUMAVO_WEB_OUTDIR}")
  set(ENV{LUMAVO_CATALOGUE_ORIGIN} "${LUMAVO_CATALOGUE_ORIGIN}")
  set(ENV{LUMAVO_CONTENT_ORIGIN} "${LUMAVO_CONTENT_ORIGIN}")
  execute_process(
    COMMAND "${LUMAVO_NPM}" run --silent build -- --outDir "${LUMAVO_WEB_OUTDIR}" --emptyOutDir --logLevel warn
    WORKING_DIRECTORY "${LUMAVO_WEB_DIR}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Lumavo web build failed (${result})")
  endif()
  file(TOUCH "${LUMAVO_WEB_STAMP}")
  return()
endif()

set(LUMAVO_WEB_DIR "${CMAKE_CURRENT_LIST_DIR}/../web")
cmake_path(NORMAL_PATH LUMAVO_WEB_DIR)
string(REGEX REPLACE "/$" "" LUMAVO_WEB_DIR "${LUMAVO_WEB_DIR}")
set(LUMAVO_WEB_CMAKE "${CMAKE_CURRENT_LIST_FILE}")

function(lumavo_web_build target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTDIR;CATALOGUE_ORIGIN;CONTENT_ORIGIN" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "lumavo_web_build: unexpected arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(key IN ITEMS OUTDIR CATALOGUE_ORIGIN CONTENT_ORIGIN)
    if(NOT arg_${key})
      message(FATAL_ERROR "lumavo_web_build: ${key} is required")
    endif()
  endforeach()
  find_program(LUMAVO_NPM npm REQUIRED)

  cmake_path(ABSOLUTE_PATH arg_OUTDIR BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE)
  string(REGEX REPLACE "/$" "" outdir "${arg_OUTDIR}")
  set(stamp "${outdir}.stamp")

  # Every file of the web sources: the top level and each folder but the installed packages
  # and the default output folder. CONFIGURE_DEPENDS picks up added and removed files.
  file(GLOB top_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${LUMAVO_WEB_DIR}/*" "${LUMAVO_WEB_DIR}/.*")
  file(GLOB top_entries CONFIGURE_DEPENDS LIST_DIRECTORIES true "${LUMAVO_WEB_DIR}/*")
  set(sources ${top_files})
  foreach(entry IN LISTS top_entries)
    cmake_path(GET entry FILENAME name)
    if(IS_DIRECTORY "${entry}" AND NOT name MATCHES "^(node_modules|dist)$")
      file(GLOB_RECURSE dir_files CONFIGURE_DEPENDS "${entry}/*")
      list(APPEND sources ${dir_files})
    endif()
  endforeach()
  # A removed file changes no remaining file: this list, rewritten only when it differs, does.
  list(JOIN sources "\n" source_lines)
  file(CONFIGURE OUTPUT "${outdir}.sources" CONTENT "${source_lines}\n" @ONLY)

  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND "${CMAKE_COMMAND}"
            "-DLUMAVO_WEB_DIR=${LUMAVO_WEB_DIR}"
            "-DLUMAVO_WEB_OUTDIR=${outdir}"
            "-DLUMAVO_WEB_STAMP=${stamp}"
            "-DLUMAVO_NPM=${LUMAVO_NPM}"
            "-DLUMAVO_CATALOGUE_ORIGIN=${arg_CATALOGUE_ORIGIN}"
            "-DLUMAVO_CONTENT_ORIGIN=${arg_CONTENT_ORIGIN}"
            -P "${LUMAVO_WEB_CMAKE}"
    DEPENDS ${sources} "${outdir}.sources" "${LUMAVO_WEB_CMAKE}"
    COMMENT "Building the web pages into ${outdir}"
    # The console pool also keeps two web builds, which share web/, from running at once.
    USES_TERMINAL
    VERBATIM)
  add_custom_target(${target} DEPENDS "${stamp}")
  set(${target}_STAMP "${stamp}" PARENT_SCOPE)
endfunction()
