# The Windows client: its shell (window, page view, tray, single instance,
# dialogs) over the core, its resources, and the WebView2 loader beside it.
set(WEBVIEW2_VERSION 1.0.4314.35)
set(WEBVIEW2_SDK ${DPZ_WINDOWS_DEPS}/nuget/microsoft.web.webview2/${WEBVIEW2_VERSION}/build/native)
set(SHELL_DIR ${CLIENT_DIR}/src/platform/windows/gui)

# The icon group's frames, each stored as PNG.
find_program(DPZ_CONVERT NAMES convert REQUIRED)
set(icon_frames)
foreach(size 16 24 32 48 64 256)
  set(frame ${GENERATED_DIR}/icon-${size}.png)
  add_custom_command(OUTPUT ${frame}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${GENERATED_DIR}
    COMMAND ${DPZ_CONVERT} ${CLIENT_DIR}/icons/icon.png -resize ${size}x${size} -strip PNG32:${frame}
    DEPENDS ${CLIENT_DIR}/icons/icon.png)
  list(APPEND icon_frames ${frame})
endforeach()
set(DPZ_ICO ${GENERATED_DIR}/dpz-attendance.ico)
add_custom_command(OUTPUT ${DPZ_ICO}
  COMMAND ${HOST_TOOLS_DIR}/png_icon ${DPZ_ICO} ${icon_frames}
  DEPENDS dpz_host_tools ${icon_frames})
set(DPZ_MANIFEST ${SHELL_DIR}/app.manifest)
configure_file(${SHELL_DIR}/resources.rc.in ${GENERATED_DIR}/resources.rc @ONLY)
set_source_files_properties(${GENERATED_DIR}/resources.rc PROPERTIES
  OBJECT_DEPENDS "${DPZ_ICO};${DPZ_MANIFEST}")

# The shell without its entry, so that the tests link it too.
file(GLOB SHELL_SOURCES CONFIGURE_DEPENDS ${SHELL_DIR}/*.cpp)
list(REMOVE_ITEM SHELL_SOURCES ${SHELL_DIR}/main_windows.cpp)
dpz_windows_library(dpz_windows_shell STATIC ${SHELL_SOURCES})
# The SDK's header is a system header here: its pragmas are not ours to
# fix; EventToken.h is a one-line shim over mingw's eventtoken.h.
target_include_directories(dpz_windows_shell SYSTEM PRIVATE ${WEBVIEW2_SDK}/include
  ${DPZ_WINDOWS_DEPS}/webview2-shim)
target_link_libraries(dpz_windows_shell PUBLIC dpz_core ole32 uuid shell32 shlwapi user32 gdi32
  comdlg32)

add_executable(dpz-attendance WIN32 ${SHELL_DIR}/main_windows.cpp ${GENERATED_DIR}/resources.rc)
target_compile_options(dpz-attendance PRIVATE ${PROJECT_WARNINGS})
target_link_options(dpz-attendance PRIVATE -municode)
target_link_libraries(dpz-attendance PRIVATE dpz_windows_shell)
set_target_properties(dpz-attendance PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# The loader and its licence notice ship beside the client.
add_custom_command(TARGET dpz-attendance POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${WEBVIEW2_SDK}/x64/WebView2Loader.dll
          ${CMAKE_BINARY_DIR}/WebView2Loader.dll
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          ${DPZ_WINDOWS_DEPS}/nuget/microsoft.web.webview2/${WEBVIEW2_VERSION}/LICENSE.txt
          ${CMAKE_BINARY_DIR}/WebView2Loader-LICENSE.txt)

if(BUILD_TESTING)
  add_subdirectory(${CLIENT_DIR}/tests/windows/shell ${CMAKE_BINARY_DIR}/tests/shell)
endif()
