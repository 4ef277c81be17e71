# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 toolchain. The
# -posix compilers are the ones whose C++ library has std::thread.
# Everything links statically, so the program is one .exe with no MinGW or
# library DLLs beside it. Libraries built for Windows elsewhere (libpng,
# libjpeg-turbo) are found by adding their install folder to
# CMAKE_FIND_ROOT_PATH on the command line.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static archives only: an import library (libz.dll.a, which Debian's
# MinGW zlib also ships) would need its DLL beside the program.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
