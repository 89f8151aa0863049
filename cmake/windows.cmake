# The Windows build's libraries and settings, cross-compiled with mingw-w64 (cmake/mingw-w64.cmake): the same
# graph as on Linux builds the portable core, the host, the asset tables, lumavo.exe and the unit tests that run
# under wine. tools/setup-windows.sh builds the libraries Debian has no mingw build of into LUMAVO_WINDOWS_DEPS;
# tools/test-windows.sh drives all of it.

set(LUMAVO_WINDOWS_DEPS "${CMAKE_BINARY_DIR}/deps" CACHE PATH "Prefix of the mingw builds of re2, brotli, uriparser and gtest")
set(LUMAVO_PACK_ASSETS "" CACHE FILEPATH "The pack_assets tool built for this machine (it runs at build time)")
if(NOT EXISTS "${LUMAVO_PACK_ASSETS}")
  message(FATAL_ERROR "LUMAVO_PACK_ASSETS must name the pack_assets tool of a native build (build/tools/pack_assets)")
endif()
enable_language(RC)
list(APPEND CMAKE_FIND_ROOT_PATH "${LUMAVO_WINDOWS_DEPS}")
list(APPEND CMAKE_PREFIX_PATH "${LUMAVO_WINDOWS_DEPS}")

# Programs carry their runtime, so they run from any folder.
add_link_options(-static)
# Windows headers: no min/max macros, and the Windows 8 API (process attribute lists, nested jobs).
add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0602 UNICODE _UNICODE)

# The header-only libraries, from Debian's own headers, copied aside: the system include folder is glibc's.
set(header_dir "${CMAKE_BINARY_DIR}/header-only")
file(COPY /usr/include/fmt /usr/include/nlohmann DESTINATION "${header_dir}")
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE "${header_dir}")
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${header_dir}")

# The same target names the Linux build gets from pkg-config, so the core's CMake file serves both.
find_package(re2 CONFIG REQUIRED)
add_library(PkgConfig::RE2 INTERFACE IMPORTED)
target_link_libraries(PkgConfig::RE2 INTERFACE re2::re2)
find_package(uriparser CONFIG REQUIRED)  # a static build: its target carries URI_STATIC_BUILD
add_library(PkgConfig::BROTLI INTERFACE IMPORTED)
target_include_directories(PkgConfig::BROTLI SYSTEM INTERFACE "${LUMAVO_WINDOWS_DEPS}/include")
foreach(part IN ITEMS dec enc common)
  find_library(brotli_${part} NAMES brotli${part}-static PATHS "${LUMAVO_WINDOWS_DEPS}/lib" NO_DEFAULT_PATH REQUIRED)
  target_link_libraries(PkgConfig::BROTLI INTERFACE "${brotli_${part}}")
endforeach()

add_executable(pack_assets IMPORTED)
set_target_properties(pack_assets PROPERTIES IMPORTED_LOCATION "${LUMAVO_PACK_ASSETS}")

if(BUILD_TESTING)
  find_package(GTest CONFIG REQUIRED)
  # The test programs run under wine (CMAKE_CROSSCOMPILING_EMULATOR); they are listed when ctest runs, not
  # while building. Listing runs a program under wine, which takes longer than the usual five seconds on a
  # busy machine.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
  set(LUMAVO_GTEST_DISCOVERY_TIMEOUT 120)
endif()
