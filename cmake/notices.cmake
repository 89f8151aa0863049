# The licences of what the program holds of others' work, written at build time from those packages' own
# licence files, beside the project's own licence (LICENSE):
#
#   lumavo_notices(<target> FORMAT dep5|text OUT <file> [FETCHED <sentence>]
#                  COMPONENT <name> <folder or -> <licence file> <source files> <where it is> ...)
#
# Each COMPONENT takes five values: its name; the folder of its npm package.json, whose version it then
# names ("-": no version); its licence file; the files it comes from in the build (the DEP-5 Files field,
# space-separated; "-" where none is written); and where the program holds it. FETCHED is a sentence about what the program uses but
# does not ship. FORMAT dep5 writes a Debian machine-readable copyright file; text a plain notices file.
# The target <target> writes OUT; it is part of the default build.
#
# The writing itself runs this file in script mode (cmake -P) with the settings in a generated file.

function(_lumavo_notices_field OUT_VAR TEXT)  # TEXT as a DEP-5 continuation: each line indented, blanks as " ."
  string(REGEX REPLACE "\n+$" "" text "${TEXT}")
  string(REGEX REPLACE "[ \t]+\n" "\n" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  set(${OUT_VAR} " ${text}" PARENT_SCOPE)
endfunction()

function(_lumavo_notices_body OUT_VAR TEXT)  # the terms of a licence text: no title, no copyright lines, one space
  string(REGEX REPLACE "^[ \t\n]*(The )?MIT License( \\(MIT\\))?[ \t]*\n" "" text "${TEXT}")
  string(REGEX REPLACE "(^|\n)[ \t]*Copyright[^\n]*" "" text "${text}")
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  string(STRIP "${text}" text)
  set(${OUT_VAR} "${text}" PARENT_SCOPE)
endfunction()

function(_lumavo_notices_copyright OUT_VAR TEXT)  # the holders a licence text names, one per line
  string(REGEX MATCHALL "(^|\n)[ \t/#*]*Copyright[^\n]*" lines "${TEXT}")
  set(holders "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[\n \t/#*]*Copyright[ \t]*((\\([cC]\\)|©)[ \t]*)?" "" line "${line}")
    string(STRIP "${line}" line)
    list(APPEND holders "${line}")
  endforeach()
  list(JOIN holders "\n " holders)
  set(${OUT_VAR} "${holders}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
  if(NOT DEFINED LUMAVO_NOTICES_SETTINGS)
    message(FATAL_ERROR "notices.cmake: LUMAVO_NOTICES_SETTINGS is not set")
  endif()
  include("${LUMAVO_NOTICES_SETTINGS}")
  file(READ "${notices_license}" own_licence)
  _lumavo_notices_body(expat "${own_licence}")
  _lumavo_notices_copyright(own_holders "${own_licence}")

  string(CONCAT deb_copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
           "Upstream-Name: ${notices_name}\nUpstream-Contact: ${notices_contact}\nSource: ${notices_source}\n")
  if(notices_fetched)
    _lumavo_notices_field(comment "${notices_fetched}")
    string(APPEND deb_copyright "Comment:\n${comment}\n")
  endif()
  string(APPEND deb_copyright "\nFiles: *\nCopyright: ${own_holders}\nLicense: Expat\n")
  string(CONCAT text "${notices_name} ${notices_version}: its licence, and the licences of what it holds of others' work.\n\n"
           "${notices_name}\n\n${own_licence}\n")
  set(others "")  # DEP-5 paragraphs of licences other than the project's own
  list(LENGTH notices_components count)
  math(EXPR last "${count} - 1")
  foreach(first RANGE 0 ${last} 5)
    math(EXPR i1 "${first} + 1")
    math(EXPR i2 "${first} + 2")
    math(EXPR i3 "${first} + 3")
    math(EXPR i4 "${first} + 4")
    list(GET notices_components ${first} name)
    list(GET notices_components ${i1} folder)
    list(GET notices_components ${i2} licence_file)
    list(GET notices_components ${i3} files)
    list(GET notices_components ${i4} where)
    if(NOT EXISTS "${licence_file}")
      message(FATAL_ERROR "notices: ${name} has no licence file at ${licence_file}")
    endif()
    file(READ "${licence_file}" licence)
    string(REPLACE "\r\n" "\n" licence "${licence}")
    set(title "${name}")
    if(NOT folder STREQUAL "-")
      file(READ "${folder}/package.json" package)
      string(JSON version GET "${package}" version)
      string(JSON package_name GET "${package}" name)
      set(title "${name} ${version} (npm package ${package_name})")
    endif()
    string(APPEND text "\n----------------------------------------------------------------------\n\n"
                       "${title}, ${where}:\n\n${licence}\n")
    _lumavo_notices_body(body "${licence}")
    _lumavo_notices_copyright(holders "${licence}")
    if(NOT holders AND notices_format STREQUAL "dep5")
      message(FATAL_ERROR "notices: the licence of ${name} (${licence_file}) names no copyright holder")
    endif()
    _lumavo_notices_field(comment "${title}, ${where}.")
    if(body STREQUAL expat)
      string(APPEND deb_copyright "\nFiles: ${files}\nCopyright: ${holders}\nLicense: Expat\nComment:\n${comment}\n")
    else()
      string(MAKE_C_IDENTIFIER "${name}" short)
      string(TOLOWER "${short}" short)
      string(REPLACE "_" "-" short "${short}")
      _lumavo_notices_field(terms "${licence}")
      string(APPEND deb_copyright "\nFiles: ${files}\nCopyright: ${holders}\nLicense: ${short}-licence\nComment:\n${comment}\n")
      string(APPEND others "\nLicense: ${short}-licence\n${terms}\n")
    endif()
  endforeach()
  if(notices_fetched)
    string(APPEND text "\n----------------------------------------------------------------------\n\n${notices_fetched}\n")
  endif()
  _lumavo_notices_field(expat_terms "${own_licence}")
  # The one Expat paragraph holds the terms alone; each Files paragraph names its own holders.
  string(REGEX REPLACE "^ MIT License\n \\.\n( Copyright[^\n]*\n)+ \\.\n" "" expat_terms "${expat_terms}")
  string(APPEND deb_copyright "${others}\nLicense: Expat\n${expat_terms}\n")

  if(notices_format STREQUAL "dep5")
    set(content "${deb_copyright}")
  else()
    set(content "${text}")
  endif()
  file(WRITE "${notices_out}" "${content}")
  return()
endif()

set(LUMAVO_NOTICES_CMAKE "${CMAKE_CURRENT_LIST_FILE}")

function(lumavo_notices target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FORMAT;OUT;FETCHED" "COMPONENT")
  if(NOT arg_FORMAT MATCHES "^(dep5|text)$" OR NOT arg_OUT)
    message(FATAL_ERROR "lumavo_notices: FORMAT dep5|text and OUT are required")
  endif()
  list(LENGTH arg_COMPONENT count)
  math(EXPR rest "${count} % 5")
  if(NOT rest EQUAL 0)
    message(FATAL_ERROR "lumavo_notices: each COMPONENT takes five values")
  endif()
  set(settings "${CMAKE_CURRENT_BINARY_DIR}/${target}.cmake")
  set(lines "")
  foreach(pair IN ITEMS "format|${arg_FORMAT}" "out|${arg_OUT}" "fetched|${arg_FETCHED}"
                        "license|${PROJECT_SOURCE_DIR}/LICENSE" "name|${PROJECT_NAME}" "version|${PROJECT_VERSION}"
                        "contact|${LUMAVO_MAINTAINER}" "source|${LUMAVO_HOMEPAGE}")
    string(FIND "${pair}" "|" bar)
    string(SUBSTRING "${pair}" 0 ${bar} key)
    math(EXPR from "${bar} + 1")
    string(SUBSTRING "${pair}" ${from} -1 value)
    string(APPEND lines "set(notices_${key} [==[${value}]==])\n")
  endforeach()
  string(APPEND lines "set(notices_components [==[${arg_COMPONENT}]==])\n")
  file(WRITE "${settings}.new" "${lines}")
  file(COPY_FILE "${settings}.new" "${settings}" ONLY_IF_DIFFERENT)

  set(licences "${PROJECT_SOURCE_DIR}/LICENSE")
  foreach(first RANGE 0 ${count} 5)
    if(first LESS count)
      math(EXPR at_folder "${first} + 1")
      math(EXPR at_licence "${first} + 2")
      list(GET arg_COMPONENT ${at_folder} folder)
      list(GET arg_COMPONENT ${at_licence} licence)
      list(APPEND licences "${licence}")
      if(NOT folder STREQUAL "-")
        list(APPEND licences "${folder}/package.json")
      endif()
    endif()
  endforeach()
  add_custom_command(
    OUTPUT "${arg_OUT}"
    COMMAND "${CMAKE_COMMAND}" -DLUMAVO_NOTICES_SETTINGS=${settings} -P "${LUMAVO_NOTICES_CMAKE}"
    DEPENDS "${settings}" "${LUMAVO_NOTICES_CMAKE}" ${licences}
    COMMENT "Writing the licences of ${PROJECT_NAME} and what it holds (${arg_FORMAT})"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${arg_OUT}")
endfunction()

# lumavo_web_notices(<out var> <program>): the COMPONENT values of the web kits that the web build puts
# inside <program>, read from their npm packages.
function(lumavo_web_notices out_var program)
  set(modules "${PROJECT_SOURCE_DIR}/web/node_modules")
  set(${out_var}
      Vue "${modules}/vue" "${modules}/vue/LICENSE" "web/node_modules/vue/* web/node_modules/@vue/*"
      "compiled into the page script stored inside ${program}"
      "Vue Router" "${modules}/vue-router" "${modules}/vue-router/LICENSE" "web/node_modules/vue-router/*"
      "compiled into the page script stored inside ${program}"
      Layui "${modules}/layui" "${modules}/layui/LICENSE" "web/node_modules/layui/*"
      "its style sheet, script and icon fonts stored inside ${program}"
      PARENT_SCOPE)
endfunction()

# What the program uses but does not ship.
set(LUMAVO_FETCHED_NOTICE
    "video.js 8.10.0, the player window's video player, is not part of ${PROJECT_NAME}: the program holds no copy of it. The player window loads it at run time from the content network (${LUMAVO_CONTENT_HOST}), under the licence that comes with it there.")
