# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 toolchain
# (packages g++-mingw-w64-x86-64-posix or -win32):
#
#	cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The programs are linked statically (libstdc++, libgcc, winpthread), so
# each .exe needs only the DLLs every Windows system has.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(kx_triple x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES
    ${kx_triple}-g++-posix ${kx_triple}-g++-win32 ${kx_triple}-g++)
if(NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "no ${kx_triple}-g++: apt-get install g++-mingw-w64-x86-64-posix")
endif()
find_program(CMAKE_RC_COMPILER NAMES ${kx_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${kx_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
