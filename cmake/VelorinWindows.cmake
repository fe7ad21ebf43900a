# Dependencies of the Windows cross-build, taken from the Linux host:
# Boost's headers through a directory that holds only a link to them (the
# rest of /usr/include must stay out of a Windows compile), and GoogleTest
# built from its sources.

# The Windows headers are pinned to Windows 7 (0x0601): the oldest version
# whose interfaces these units use, and the one the library is built for.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX WIN32_LEAN_AND_MEAN
    # localtime_r and the other reentrant POSIX functions of mingw-w64.
    _POSIX_THREAD_SAFE_FUNCTIONS)

set(_velorin_boost_dir ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${_velorin_boost_dir})
if(NOT EXISTS ${_velorin_boost_dir}/boost)
  file(CREATE_LINK /usr/include/boost ${_velorin_boost_dir}/boost SYMBOLIC)
endif()
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_velorin_boost_dir})

if(VELORIN_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(_lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${_lib})
      add_library(GTest::${_lib} ALIAS ${_lib})
    endif()
  endforeach()
  # The test programs' main: no thread may still be starting when one of
  # them exits (tests/windows/testMain.cpp).
  add_library(velorin_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/windows/testMain.cpp)
  target_link_libraries(velorin_test_main PUBLIC GTest::gtest)
endif()

# The C++ run-time DLLs (cmake/mingw-common.cmake) beside the programs, where
# the loader finds them first; the i686 libgcc is the DW2 one, the x86_64
# one the SEH one.
foreach(_dll libstdc++-6.dll libwinpthread-1.dll libgcc_s_seh-1.dll libgcc_s_dw2-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
      OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${_path}" AND EXISTS "${_path}")
    file(COPY ${_path} DESTINATION ${CMAKE_BINARY_DIR})
    set_property(GLOBAL APPEND PROPERTY VELORIN_WINDOWS_RUNTIME_DLLS ${_dll})
  endif()
endforeach()
get_property(_velorin_runtime GLOBAL PROPERTY VELORIN_WINDOWS_RUNTIME_DLLS)
if(NOT "libstdc++-6.dll" IN_LIST _velorin_runtime OR NOT "libwinpthread-1.dll" IN_LIST _velorin_runtime)
  message(FATAL_ERROR "The mingw-w64 C++ run-time DLLs were not found (${_velorin_runtime})")
endif()
