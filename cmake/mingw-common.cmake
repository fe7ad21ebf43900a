# Shared part of the mingw-w64 toolchain files (VELORIN_MINGW_TRIPLET is set
# by the including file).
set(CMAKE_SYSTEM_NAME Windows)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${VELORIN_MINGW_TRIPLET}")

set(CMAKE_C_COMPILER ${VELORIN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELORIN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELORIN_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELORIN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One C++ run-time for the client DLL and every program: libstdc++, libgcc
# and winpthread are DLLs, copied beside the programs (cmake/VelorinWindows.cmake).
# Modules that each held a static copy could not pass exceptions or share
# type identity (above all on i686, whose unwinder is per module).

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)

set(VELORIN_PLATFORM "WINDOWS" CACHE STRING "Platform units to build: LINUX, WINDOWS or MACOSX" FORCE)
