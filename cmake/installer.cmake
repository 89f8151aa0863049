# The Windows installer, lumavo-setup-<version>.exe in the build folder (target lumavo_setup, part of the
# default build): packaging/windows/lumavo.nsi compiled by makensis (Debian's nsis, which
# tools/setup-windows.sh installs). Name, version and identifier are this project's; the files are the
# program as the build made it, its icon the one compiled into it.

find_program(LUMAVO_MAKENSIS makensis DOC "NSIS's compiler, which makes the Windows installer")

set(LUMAVO_SETUP_SCRIPT "${PROJECT_SOURCE_DIR}/packaging/windows/lumavo.nsi")
set(LUMAVO_SETUP "${CMAKE_BINARY_DIR}/lumavo-setup-${PROJECT_VERSION}.exe")
# The publisher, as the Debian package names its vendor.
set(LUMAVO_SETUP_PUBLISHER "${PROJECT_NAME}")
get_target_property(LUMAVO_SETUP_ICON lumavo LUMAVO_ICO)

# What ships beside lumavo.exe: Microsoft's WebView2 loader and its licence notice, when the build puts them
# there (lumavo_ship_webview2_loader). Either may be set empty with -D; the installer then goes without it.
if(COMMAND lumavo_ship_webview2_loader)
  set(shipped_loader "$<TARGET_FILE_DIR:lumavo>/WebView2Loader.dll")
  set(shipped_licence "$<TARGET_FILE_DIR:lumavo>/WebView2Loader-LICENSE.txt")
  # Those copies are made when lumavo.exe is linked, by no rule of their own: the installer waits for the
  # program and follows the SDK's files they are copied from.
  set(shipped_sources lumavo "${LUMAVO_WEBVIEW2}/x64/WebView2Loader.dll" "${LUMAVO_WEBVIEW2}/LICENSE.txt")
endif()
if(NOT DEFINED LUMAVO_SETUP_LOADER)
  set(LUMAVO_SETUP_LOADER "${shipped_loader}")
endif()
if(NOT DEFINED LUMAVO_SETUP_LOADER_LICENCE)
  set(LUMAVO_SETUP_LOADER_LICENCE "${shipped_licence}")
endif()

# The program as it ships: stripped of its symbols and debugging information (as the Debian package has it),
# which are most of its size.
set(LUMAVO_SETUP_EXE "${CMAKE_BINARY_DIR}/setup/lumavo.exe")
add_custom_command(
  OUTPUT "${LUMAVO_SETUP_EXE}"
  COMMAND "${CMAKE_STRIP}" -o "${LUMAVO_SETUP_EXE}" "$<TARGET_FILE:lumavo>"
  DEPENDS lumavo "$<TARGET_FILE:lumavo>"
  COMMENT "Stripping lumavo.exe for the installer"
  VERBATIM)

set(defines
  -DPRODUCT=${PROJECT_NAME}
  -DVERSION=${PROJECT_VERSION}
  -DPUBLISHER=${LUMAVO_SETUP_PUBLISHER}
  -DAPP_ID=${LUMAVO_APP_ID}
  -DEXE=${LUMAVO_SETUP_EXE}
  -DICON=${LUMAVO_SETUP_ICON}
  -DOUTFILE=${LUMAVO_SETUP})
set(shipped "")
set(shipped_depends ${shipped_sources})
if(LUMAVO_SETUP_LOADER)
  list(APPEND defines -DLOADER=${LUMAVO_SETUP_LOADER})
  list(APPEND shipped "${LUMAVO_SETUP_LOADER}")
  if(NOT LUMAVO_SETUP_LOADER STREQUAL shipped_loader)
    list(APPEND shipped_depends "${LUMAVO_SETUP_LOADER}")
  endif()
endif()
if(LUMAVO_SETUP_LOADER_LICENCE)
  list(APPEND defines -DLOADER_LICENCE=${LUMAVO_SETUP_LOADER_LICENCE})
  list(APPEND shipped "${LUMAVO_SETUP_LOADER_LICENCE}")
  if(NOT LUMAVO_SETUP_LOADER_LICENCE STREQUAL shipped_licence)
    list(APPEND shipped_depends "${LUMAVO_SETUP_LOADER_LICENCE}")
  endif()
endif()

# NOTICES.txt, installed beside lumavo.exe: the project's licence and those of what the program holds or
# ships, from those packages' own licence files. re2, brotli and uriparser are built from Debian's sources, fmt and
# nlohmann/json compiled in from Debian's headers (whose licences Debian's copyright files carry).
lumavo_web_notices(notices lumavo.exe)
set(notices_out "${CMAKE_BINARY_DIR}/setup/NOTICES.txt")
foreach(library IN ITEMS re2 brotli uriparser)  # the source folders that tools/setup-windows.sh unpacked
  file(GLOB found LIST_DIRECTORIES true "${LUMAVO_WINDOWS_DEPS}/src/${library}-*")
  set(${library}_source "")
  foreach(path IN LISTS found)
    if(IS_DIRECTORY "${path}")
      set(${library}_source "${path}")
    endif()
  endforeach()
  if(NOT ${library}_source)
    message(FATAL_ERROR "no source of ${library} in ${LUMAVO_WINDOWS_DEPS}/src: run tools/setup-windows.sh")
  endif()
  cmake_path(GET ${library}_source FILENAME ${library}_name)
  string(REPLACE "-" " " ${library}_name "${${library}_name}")
endforeach()
list(APPEND notices
  "${re2_name}" - "${re2_source}/LICENSE" - "linked into lumavo.exe"
  "${brotli_name}" - "${brotli_source}/LICENSE" - "linked into lumavo.exe"
  "${uriparser_name}" - "${uriparser_source}/COPYING" - "linked into lumavo.exe"
  fmt - /usr/share/doc/libfmt-dev/copyright - "compiled into lumavo.exe from its headers"
  "nlohmann/json" - /usr/share/doc/nlohmann-json3-dev/copyright - "compiled into lumavo.exe from its headers")
if(LUMAVO_SETUP_LOADER AND LUMAVO_SETUP_LOADER_LICENCE)
  list(APPEND notices "Microsoft's WebView2 loader" - "${LUMAVO_WEBVIEW2}/LICENSE.txt" -
       "shipped beside lumavo.exe as WebView2Loader.dll (this notice is also WebView2Loader-LICENSE.txt)")
endif()
lumavo_notices(lumavo_setup_notices FORMAT text OUT "${notices_out}" FETCHED "${LUMAVO_FETCHED_NOTICE}"
  COMPONENT ${notices})
list(APPEND defines -DNOTICES=${notices_out})
list(APPEND shipped "${notices_out}")
list(APPEND shipped_depends "${notices_out}")

if(LUMAVO_MAKENSIS)
  # -WX: a warning of makensis fails the build, as the compiler's would.
  set(makensis "${LUMAVO_MAKENSIS}" -V2 -WX)
else()
  set(makensis sh -c "echo 'the installer needs makensis (Debian package nsis): run tools/setup-windows.sh' >&2; exit 1"
      makensis)
endif()
add_custom_command(
  OUTPUT "${LUMAVO_SETUP}"
  COMMAND ${makensis} ${defines} "${LUMAVO_SETUP_SCRIPT}"
  DEPENDS "${LUMAVO_SETUP_SCRIPT}" "${LUMAVO_SETUP_EXE}" ${shipped_depends}
  COMMENT "Making the installer lumavo-setup-${PROJECT_VERSION}.exe"
  VERBATIM)
add_custom_target(lumavo_setup ALL DEPENDS "${LUMAVO_SETUP}")

# The installer's test (tests/windows/installer_test.py): the installer, the files it should install and the
# names it should use.
set(LUMAVO_SETUP_ARGS "${LUMAVO_SETUP}" "${LUMAVO_SETUP_EXE}" "${PROJECT_NAME}" "${PROJECT_VERSION}"
    "${LUMAVO_SETUP_PUBLISHER}" "${LUMAVO_APP_ID}" ${shipped})
