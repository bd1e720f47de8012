# The Windows build: the platform-free layers, the Windows platform layer,
# the stand-in engine as attendance-engine.exe and the tests that need no
# window, cross-built with mingw-w64 (cmake/mingw-w64-x86_64.cmake) against
# the dependencies that scripts/install-windows-toolchain.sh puts into
# <build>/deps. Tests run under wine through ctest.

set(DPZ_WINDOWS_DEPS "${CMAKE_BINARY_DIR}/deps" CACHE PATH
    "The Windows dependencies (scripts/install-windows-toolchain.sh builds them)")
if(NOT EXISTS "${DPZ_WINDOWS_DEPS}/lib/libsodium.a")
  message(FATAL_ERROR "No Windows dependencies in ${DPZ_WINDOWS_DEPS}: "
                      "run scripts/install-windows-toolchain.sh ${CMAKE_BINARY_DIR} first")
endif()

set(PROJECT_WARNINGS ${DPZ_WARNINGS})
set(CLIENT_DIR ${PROJECT_SOURCE_DIR}/client)
set(GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)

# Wide-character entry points and the Windows 10 API set; no console window
# for the client itself (its shell adds -mwindows).
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

function(dpz_windows_library name)
  add_library(${name} ${ARGN})
  target_include_directories(${name} PUBLIC ${CLIENT_DIR}/src)
  target_compile_options(${name} PRIVATE ${PROJECT_WARNINGS})
endfunction()

# --- Libraries from the dependency prefix ----------------------------------------
add_library(dpz_deps_headers INTERFACE)
target_include_directories(dpz_deps_headers SYSTEM INTERFACE ${DPZ_WINDOWS_DEPS}/include)
add_library(nlohmann_json::nlohmann_json ALIAS dpz_deps_headers)

add_library(dpz_sodium STATIC IMPORTED)
set_target_properties(dpz_sodium PROPERTIES IMPORTED_LOCATION ${DPZ_WINDOWS_DEPS}/lib/libsodium.a
  INTERFACE_INCLUDE_DIRECTORIES ${DPZ_WINDOWS_DEPS}/include INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
add_library(dpz_brotlicommon STATIC IMPORTED)
set_target_properties(dpz_brotlicommon PROPERTIES IMPORTED_LOCATION ${DPZ_WINDOWS_DEPS}/lib/libbrotlicommon.a)
add_library(dpz_brotlidec STATIC IMPORTED)
set_target_properties(dpz_brotlidec PROPERTIES IMPORTED_LOCATION ${DPZ_WINDOWS_DEPS}/lib/libbrotlidec.a
  INTERFACE_INCLUDE_DIRECTORIES ${DPZ_WINDOWS_DEPS}/include INTERFACE_LINK_LIBRARIES dpz_brotlicommon)

# cpp-httplib as a header, for the stand-in engine and the tests' servers.
add_library(PkgConfig::CPP_HTTPLIB INTERFACE IMPORTED)
target_link_libraries(PkgConfig::CPP_HTTPLIB INTERFACE dpz_deps_headers ws2_32 crypt32)

# --- Host tools: generators run at build time ------------------------------------
include(ExternalProject)
set(HOST_TOOLS_DIR ${CMAKE_BINARY_DIR}/host-tools)
ExternalProject_Add(dpz_host_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/cmake/host-tools
  BINARY_DIR ${HOST_TOOLS_DIR}
  CMAKE_ARGS -DDPZ_SOURCE_DIR=${PROJECT_SOURCE_DIR} -DCMAKE_BUILD_TYPE=Release
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${HOST_TOOLS_DIR}/embed_assets)
set(EMBED_ASSETS ${HOST_TOOLS_DIR}/embed_assets)

# --- The page and the icons, compressed into the executable ------------------------
set(PAGE_SRC ${PROJECT_SOURCE_DIR}/src)
set(PAGE_DIR ${CMAKE_BINARY_DIR}/page)
set(page_args)
set(page_deps)
foreach(part app:js:app.js styles:css:styles.css)
  string(REPLACE ":" ";" part ${part})
  list(GET part 0 folder)
  list(GET part 1 extension)
  list(GET part 2 output)
  file(GLOB parts CONFIGURE_DEPENDS ${PAGE_SRC}/${folder}/*.${extension})
  add_custom_command(
    OUTPUT ${PAGE_DIR}/${output}
    COMMAND ${CMAKE_COMMAND} -DPART_DIR=${PAGE_SRC}/${folder} -DEXTENSION=${extension}
            -DOUTPUT=${PAGE_DIR}/${output} -P ${CLIENT_DIR}/build-tools/join_parts.cmake
    DEPENDS ${parts} ${PAGE_SRC}/${folder}/order.txt ${CLIENT_DIR}/build-tools/join_parts.cmake)
endforeach()
foreach(f index.html styles.css app.js dpz-original-logo.png)
  if(NOT f MATCHES "\\.(js|css)$")
    configure_file(${PAGE_SRC}/${f} ${PAGE_DIR}/${f} COPYONLY)
  endif()
  list(APPEND page_args "/${f}=${PAGE_DIR}/${f}")
  list(APPEND page_deps ${PAGE_DIR}/${f})
endforeach()
set(icon_args)
set(icon_deps)
foreach(f 32x32.png 128x128.png 128x128@2x.png icon.ico icon.png)
  list(APPEND icon_args "icons/${f}=${CLIENT_DIR}/icons/${f}")
  list(APPEND icon_deps ${CLIENT_DIR}/icons/${f})
endforeach()
foreach(set page:kPageFiles:page_files icon:kIconFiles:icon_files)
  string(REPLACE ":" ";" set ${set})
  list(GET set 0 kind)
  list(GET set 1 array)
  list(GET set 2 output)
  add_custom_command(
    OUTPUT ${GENERATED_DIR}/${output}.cpp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${GENERATED_DIR}
    COMMAND ${EMBED_ASSETS} ${GENERATED_DIR}/${output}.cpp ${array} ${${kind}_args}
    DEPENDS dpz_host_tools ${${kind}_deps})
endforeach()

# --- The layers ----------------------------------------------------------------------
file(GLOB_RECURSE BASE_SOURCES CONFIGURE_DEPENDS ${CLIENT_DIR}/src/base/*.cpp)
dpz_windows_library(dpz_base STATIC ${BASE_SOURCES})

file(GLOB_RECURSE PLATFORM_SOURCES CONFIGURE_DEPENDS ${CLIENT_DIR}/src/platform/windows/*.cpp)
list(FILTER PLATFORM_SOURCES EXCLUDE REGEX "/platform/windows/gui/")
dpz_windows_library(dpz_platform_windows STATIC ${PLATFORM_SOURCES})
target_link_libraries(dpz_platform_windows PUBLIC dpz_base Threads::Threads
  PRIVATE winhttp shell32 ole32 uuid)

dpz_windows_library(dpz_release STATIC ${CLIENT_DIR}/src/config/release.cpp)
target_compile_definitions(dpz_release PRIVATE "DPZ_VERSION=\"${PROJECT_VERSION}\"")

file(GLOB_RECURSE CONFIG_SOURCES CONFIGURE_DEPENDS ${CLIENT_DIR}/src/config/*.cpp)
list(REMOVE_ITEM CONFIG_SOURCES ${CLIENT_DIR}/src/config/release.cpp)
dpz_windows_library(dpz_config STATIC ${CONFIG_SOURCES}
  ${GENERATED_DIR}/page_files.cpp ${GENERATED_DIR}/icon_files.cpp)
target_link_libraries(dpz_config PUBLIC dpz_base dpz_release nlohmann_json::nlohmann_json dpz_brotlidec)

file(GLOB_RECURSE CORE_SOURCES CONFIGURE_DEPENDS ${CLIENT_DIR}/src/core/*.cpp)
dpz_windows_library(dpz_core STATIC ${CORE_SOURCES})
target_link_libraries(dpz_core PUBLIC dpz_config dpz_platform_windows ZLIB::ZLIB dpz_sodium)

# --- The stand-in engine, as the client finds it beside itself ---------------------------
add_subdirectory(${PROJECT_SOURCE_DIR}/tools/engine-standin ${CMAKE_BINARY_DIR}/engine-standin)
target_link_libraries(attendance-engine PRIVATE shell32)

# --- Tests under wine ---------------------------------------------------------------------
if(BUILD_TESTING)
  enable_testing()
  add_subdirectory(${CLIENT_DIR}/tests/windows ${CMAKE_BINARY_DIR}/tests)
endif()
