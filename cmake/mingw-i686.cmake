# Cross-build for 32-bit Windows with mingw-w64 (Debian packages
# g++-mingw-w64-i686-posix and wine32:i386):
#   cmake -S . -B build/win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(VELORIN_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
