# The backend of this build: the web view backend that shell/ links (docs/backends.md), with the system layer
# under it and the libraries of the platform both run on. One setting picks it; each platform has its default.
if(WIN32)
  set(_lumavo_default_backend webview2)
else()
  set(_lumavo_default_backend gtk)
endif()
set(LUMAVO_BACKEND "${_lumavo_default_backend}" CACHE STRING
    "The web view backend: gtk (GTK 3 + WebKitGTK 4.1, Linux) or webview2 (WebView2, Windows)")
set_property(CACHE LUMAVO_BACKEND PROPERTY STRINGS gtk webview2)

# Each backend: the platform whose libraries it needs (cmake/<platform>.cmake finds them all), and its folders
# under shell/, the system layer's first. Each folder's CMakeLists adds its sources.
set(_lumavo_backend_gtk_platform linux)
set(_lumavo_backend_gtk_folders posix gtk)
set(_lumavo_backend_webview2_platform windows)
set(_lumavo_backend_webview2_folders win32)

if(NOT DEFINED _lumavo_backend_${LUMAVO_BACKEND}_platform)
  message(FATAL_ERROR "LUMAVO_BACKEND `${LUMAVO_BACKEND}` is none of the backends: gtk, webview2")
endif()
set(LUMAVO_BACKEND_PLATFORM ${_lumavo_backend_${LUMAVO_BACKEND}_platform})
set(LUMAVO_BACKEND_FOLDERS ${_lumavo_backend_${LUMAVO_BACKEND}_folders})
if(WIN32 AND NOT LUMAVO_BACKEND_PLATFORM STREQUAL "windows" OR NOT WIN32 AND LUMAVO_BACKEND_PLATFORM STREQUAL "windows")
  message(FATAL_ERROR "LUMAVO_BACKEND `${LUMAVO_BACKEND}` is a backend for ${LUMAVO_BACKEND_PLATFORM}, not for ${CMAKE_SYSTEM_NAME}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/${LUMAVO_BACKEND_PLATFORM}.cmake)
string(JOIN ", " _lumavo_backend_listed ${LUMAVO_BACKEND_FOLDERS})
message(STATUS "Backend: ${LUMAVO_BACKEND} (shell/: ${_lumavo_backend_listed})")
