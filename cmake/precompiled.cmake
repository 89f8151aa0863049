# Precompiled headers: the heavy headers (the standard library's, fmt, nlohmann/json, gtest, GTK and WebKitGTK)
# are parsed once per build folder instead of once per source file. Each set is compiled once, by a target of
# its own with the same flags as its users, and every program or library of that kind reuses it.
# lumavo_precompiled_headers(<set> <targets>…) gives targets a set: core, test, gtk or engine (gtk + test).
#
# ccache does not cache compilations that use a precompiled header unless told to be sloppy about them, so a
# build with ccache as its compiler launcher compiles without them by default.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(_lumavo_pch_default OFF)
else()
  set(_lumavo_pch_default ON)
endif()
option(LUMAVO_PCH "Compile the heavy headers once per build folder (precompiled headers)" ${_lumavo_pch_default})
if(LUMAVO_PCH)
  # A precompiled header the compiler cannot use is said, not silently parsed again.
  add_compile_options(-Winvalid-pch)
endif()

set(_lumavo_pch_core
  <algorithm> <array> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory> <optional> <span>
  <string> <string_view> <utility> <vector>
  <fmt/core.h> <fmt/format.h> <nlohmann/json.hpp>)
set(_lumavo_pch_test ${_lumavo_pch_core} <gtest/gtest.h>)
set(_lumavo_pch_gtk ${_lumavo_pch_core} <gtk/gtk.h> <webkit2/webkit2.h>)
set(_lumavo_pch_engine ${_lumavo_pch_gtk} <gtest/gtest.h>)

function(lumavo_precompiled_headers set)
  if(NOT LUMAVO_PCH)
    return()
  endif()
  set(owner lumavo_pch_${set})
  if(NOT TARGET ${owner})
    set(source "${CMAKE_BINARY_DIR}/generated/pch/${set}.cpp")
    file(CONFIGURE OUTPUT "${source}" CONTENT "// The target that compiles the ${set} headers once.\n")
    add_library(${owner} OBJECT "${source}")
    # The libraries every user links, for the same definitions (fmt's, and re2's -pthread).
    target_link_libraries(${owner} PRIVATE fmt::fmt nlohmann_json::nlohmann_json PkgConfig::RE2)
    if(set STREQUAL "test" OR set STREQUAL "engine")
      target_link_libraries(${owner} PRIVATE GTest::gtest)
    endif()
    if(set STREQUAL "gtk" OR set STREQUAL "engine")
      target_link_libraries(${owner} PRIVATE PkgConfig::WEBKIT)
    endif()
    target_precompile_headers(${owner} PRIVATE ${_lumavo_pch_${set}})
  endif()
  foreach(target IN LISTS ARGN)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endforeach()
endfunction()
