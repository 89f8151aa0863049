# The WebView2 SDK, as tools/setup-windows.sh restored it into <deps>/webview2: its header (with our
# EventToken.h beside it), Microsoft's x64 loader and the SDK's licence. The program loads the loader itself
# (LoadLibraryW), so nothing links it; it ships beside the executable with the licence notice.
set(LUMAVO_WEBVIEW2 "${LUMAVO_WINDOWS_DEPS}/webview2" CACHE INTERNAL "The WebView2 SDK's files as setup took them")
if(NOT EXISTS "${LUMAVO_WEBVIEW2}/include/WebView2.h")
  message(FATAL_ERROR "${LUMAVO_WEBVIEW2}/include/WebView2.h is missing: run tools/setup-windows.sh")
endif()
set(LUMAVO_WEBVIEW2_HEADER "${LUMAVO_WEBVIEW2}/include/WebView2.h" CACHE INTERNAL "The WebView2 SDK's header")

if(NOT TARGET lumavo_webview2_headers)
  add_library(lumavo_webview2_headers INTERFACE)
  # A system folder: the header's MSVC pragmas are not ours to warn about.
  target_include_directories(lumavo_webview2_headers SYSTEM INTERFACE "${LUMAVO_WEBVIEW2}/include")
endif()

# lumavo_ship_webview2_loader(<executable>): Microsoft's loader and its licence notice beside <executable>.
function(lumavo_ship_webview2_loader target)
  set(sdk "${LUMAVO_WEBVIEW2}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${sdk}/x64/WebView2Loader.dll" "$<TARGET_FILE_DIR:${target}>/"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${sdk}/LICENSE.txt"
            "$<TARGET_FILE_DIR:${target}>/WebView2Loader-LICENSE.txt"
    VERBATIM)
endfunction()
