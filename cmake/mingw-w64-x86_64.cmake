# Cross-building for 64-bit Windows with Debian's mingw-w64. The -posix
# compilers have std::thread (the default win32-thread flavour has not);
# programs are linked statically, so no libstdc++ or winpthread DLL ships.
# Programs built here run through wine: tests under ctest, and nothing at
# build time (generators are host tools of a separate host build).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DPZ_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DPZ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DPZ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${DPZ_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DPZ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Each test run starts wine in the build's own prefix, quietly, and without
# menu entries for anything it runs.
set(DPZ_WINEPREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "The wine prefix that the Windows tests run in")
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEPREFIX=${DPZ_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d wine)
