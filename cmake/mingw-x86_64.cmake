# Cross-build for 64-bit Windows with mingw-w64 (Debian packages
# g++-mingw-w64-x86-64-posix and wine):
#   cmake -S . -B build/win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
# The posix flavour of the compiler is named on purpose: the win32 flavour has
# no std::thread. Test programs run under wine through scripts/wine-run.sh.
set(VELORIN_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
