# The Windows build's dependencies, cross-built with mingw-w64
# (cmake/mingw-w64-x86_64.cmake): the static libraries and headers that
# scripts/install-windows-toolchain.sh puts into <build>/deps, offered under
# the target names the Linux build gets from pkg-config, so that the layers'
# own CMake files are the same for both systems. Tests run under wine.

set(DPZ_WINDOWS_DEPS "${CMAKE_BINARY_DIR}/deps" CACHE PATH
    "The Windows dependencies (scripts/install-windows-toolchain.sh builds them)")
if(NOT EXISTS "${DPZ_WINDOWS_DEPS}/lib/libsodium.a")
  message(FATAL_ERROR "No Windows dependencies in ${DPZ_WINDOWS_DEPS}: "
                      "run scripts/install-windows-toolchain.sh ${CMAKE_BINARY_DIR} first")
endif()

# zlib linked in: mingw's libz.dll.a imports zlib1.dll, which no Windows
# ships (wine's system folder has one, so only a real Windows would show it).
# A cache from before this rule named the import library: it is looked up again.
set(ZLIB_USE_STATIC_LIBS ON)
if(ZLIB_LIBRARY_RELEASE MATCHES "\\.dll\\.a$")
  unset(ZLIB_LIBRARY_RELEASE CACHE)
  unset(ZLIB_LIBRARY CACHE)
endif()
find_package(ZLIB REQUIRED)

# Wide-character entry points and the Windows 10 API set.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# --- Libraries from the dependency prefix ----------------------------------------
add_library(dpz_deps_headers INTERFACE)
target_include_directories(dpz_deps_headers SYSTEM INTERFACE ${DPZ_WINDOWS_DEPS}/include)
add_library(nlohmann_json::nlohmann_json ALIAS dpz_deps_headers)

add_library(PkgConfig::SODIUM STATIC IMPORTED)
set_target_properties(PkgConfig::SODIUM PROPERTIES
  IMPORTED_LOCATION ${DPZ_WINDOWS_DEPS}/lib/libsodium.a
  INTERFACE_INCLUDE_DIRECTORIES ${DPZ_WINDOWS_DEPS}/include
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
# The client only decodes: the page is compressed by the host's embedder.
add_library(dpz_brotlicommon STATIC IMPORTED)
set_target_properties(dpz_brotlicommon PROPERTIES
  IMPORTED_LOCATION ${DPZ_WINDOWS_DEPS}/lib/libbrotlicommon.a)
add_library(PkgConfig::BROTLI STATIC IMPORTED)
set_target_properties(PkgConfig::BROTLI PROPERTIES
  IMPORTED_LOCATION ${DPZ_WINDOWS_DEPS}/lib/libbrotlidec.a
  INTERFACE_INCLUDE_DIRECTORIES ${DPZ_WINDOWS_DEPS}/include
  INTERFACE_LINK_LIBRARIES dpz_brotlicommon)

# cpp-httplib as one header, for the stand-in engine and the tests' servers.
add_library(PkgConfig::CPP_HTTPLIB INTERFACE IMPORTED)
target_link_libraries(PkgConfig::CPP_HTTPLIB INTERFACE dpz_deps_headers ws2_32 crypt32)

# GoogleTest, built from Debian's sources for this target.
if(BUILD_TESTING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  # (It names its targets GTest::gtest and GTest::gtest_main itself.)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# --- Host tools: generators run at build time ------------------------------------
# Built for the build machine in a build of their own: a program built here
# would have to run through wine.
include(ExternalProject)
set(DPZ_HOST_TOOLS_DIR ${CMAKE_BINARY_DIR}/host-tools)
ExternalProject_Add(dpz_host_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/cmake/host-tools
  BINARY_DIR ${DPZ_HOST_TOOLS_DIR}
  CMAKE_ARGS -DDPZ_SOURCE_DIR=${PROJECT_SOURCE_DIR} -DCMAKE_BUILD_TYPE=Release
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${DPZ_HOST_TOOLS_DIR}/embed_assets ${DPZ_HOST_TOOLS_DIR}/png_icon)
set(DPZ_EMBED_ASSETS ${DPZ_HOST_TOOLS_DIR}/embed_assets)
set(DPZ_EMBED_ASSETS_TARGET dpz_host_tools)
set(DPZ_PNG_ICON ${DPZ_HOST_TOOLS_DIR}/png_icon)

# --- The WebView2 SDK: its headers, and the loader that ships beside the client --------
set(DPZ_WEBVIEW2_PACKAGE ${DPZ_WINDOWS_DEPS}/nuget/microsoft.web.webview2/1.0.4314.35)
set(DPZ_WEBVIEW2_SDK ${DPZ_WEBVIEW2_PACKAGE}/build/native)
