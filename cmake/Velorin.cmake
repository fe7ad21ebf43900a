# Build helpers shared by every component.
#
# A component lives in common/src/base/<component>/ with its sources and
# headers in src/ and its tests in tests/. Its CMakeLists.txt says which layer
# each source belongs to and which sources are platform units:
#
#   velorin_sources(base src/CoException.cpp)
#   velorin_platform_sources(base
#       LINUX   src/CoThreadLinux.cpp
#       WINDOWS src/CoThreadWindows.cpp
#       MACOSX  src/CoThreadMACOSX.cpp)
#   velorin_test(compile_tests tests/CoExceptionTest.cpp)
#
# Layers: base (runtime), files (file and path services), net (networking and
# remote calls). Each becomes an object library velorin_<layer>; all of them
# together form the static library velorin_common that tests link, and the
# shared library velorinClientAPI.

set(VELORIN_LAYERS base files net)

# On when the macOS units are built: on a Mac (MACOSX) or on Linux against
# the stand-in (MACSTUB). Tests of the macOS units are registered under it.
if(VELORIN_PLATFORM STREQUAL "MACOSX" OR VELORIN_PLATFORM STREQUAL "MACSTUB")
  set(VELORIN_MACOS_UNITS ON)
else()
  set(VELORIN_MACOS_UNITS OFF)
endif()

function(velorin_add_include_dir dir)
  set_property(GLOBAL APPEND PROPERTY VELORIN_INCLUDE_DIRS ${dir})
endfunction()

function(velorin_sources layer)
  if(NOT layer IN_LIST VELORIN_LAYERS)
    message(FATAL_ERROR "Unknown layer '${layer}' (expected one of ${VELORIN_LAYERS})")
  endif()
  foreach(src IN LISTS ARGN)
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY VELORIN_SOURCES_${layer} ${abs})
  endforeach()
endfunction()

# The name of a platform unit without its directory, extension and platform
# word: src/CoSystemLinux.cpp and src/CoSystem_MACOSX.cpp both give CoSystem.
function(_velorin_unit_stem src out)
  get_filename_component(stem ${src} NAME_WE)
  string(REGEX REPLACE "_?(Linux|MACOSX)$" "" stem "${stem}")
  set(${out} ${stem} PARENT_SCOPE)
endfunction()

# Picks the sources of the platform being built; the others are ignored.
# MACSTUB (the macOS units built on Linux against platform/macos-standin)
# takes the Linux units, each replaced by its MACOSX twin of the same call
# when there is one (twins share their name up to the platform word).
function(velorin_platform_sources layer)
  cmake_parse_arguments(P "" "" "LINUX;WINDOWS;MACOSX;POSIX" ${ARGN})
  if(VELORIN_PLATFORM STREQUAL "MACSTUB")
    set(chosen ${P_MACOSX})
    set(macStems)
    foreach(src IN LISTS P_MACOSX)
      _velorin_unit_stem(${src} stem)
      list(APPEND macStems ${stem})
    endforeach()
    foreach(src IN LISTS P_LINUX)
      _velorin_unit_stem(${src} stem)
      if(NOT stem IN_LIST macStems)
        list(APPEND chosen ${src})
      endif()
    endforeach()
  else()
    set(chosen ${P_${VELORIN_PLATFORM}})
  endif()
  if(NOT VELORIN_PLATFORM STREQUAL "WINDOWS")
    list(APPEND chosen ${P_POSIX})
  endif()
  if(chosen)
    velorin_sources(${layer} ${chosen})
  endif()
endfunction()

# Libraries the base layer links (libuuid, libcap, ...), per platform.
function(velorin_link_libraries)
  set_property(GLOBAL APPEND PROPERTY VELORIN_LINK_LIBS ${ARGN})
endfunction()

function(velorin_finish_libraries)
  get_property(incs GLOBAL PROPERTY VELORIN_INCLUDE_DIRS)
  get_property(libs GLOBAL PROPERTY VELORIN_LINK_LIBS)
  set(objs)
  foreach(layer IN LISTS VELORIN_LAYERS)
    get_property(srcs GLOBAL PROPERTY VELORIN_SOURCES_${layer})
    if(srcs)
      add_library(velorin_${layer} OBJECT ${srcs})
      target_include_directories(velorin_${layer} PUBLIC ${incs})
      target_compile_definitions(velorin_${layer} PUBLIC
          VELORIN_PLATFORM_${VELORIN_PLATFORM}=1
          VELORIN_DEV_SITE_DIR="${VELORIN_DEV_SITE_DIR}")
      target_link_libraries(velorin_${layer} PUBLIC Boost::headers Threads::Threads)
      list(APPEND objs $<TARGET_OBJECTS:velorin_${layer}>)
    endif()
  endforeach()

  add_library(velorin_common STATIC ${objs})
  target_include_directories(velorin_common PUBLIC ${incs})
  target_compile_definitions(velorin_common PUBLIC VELORIN_PLATFORM_${VELORIN_PLATFORM}=1)
  target_link_libraries(velorin_common PUBLIC Boost::headers Threads::Threads ${libs} ${CMAKE_DL_LIBS})

  add_library(velorinClientAPI SHARED ${objs})
  target_link_libraries(velorinClientAPI PRIVATE Threads::Threads ${libs} ${CMAKE_DL_LIBS})
endfunction()

# velorin_test(<name> <sources...> [LIBS <extra libs>])
# Tests are collected and created once the libraries exist.
function(velorin_test name)
  if(NOT VELORIN_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  set(abs)
  foreach(src IN LISTS T_UNPARSED_ARGUMENTS)
    get_filename_component(a ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND abs ${a})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY VELORIN_TESTS ${name})
  set_property(GLOBAL PROPERTY VELORIN_TEST_SOURCES_${name} ${abs})
  set_property(GLOBAL PROPERTY VELORIN_TEST_LIBS_${name} ${T_LIBS})
  set_property(GLOBAL PROPERTY VELORIN_TEST_DIR_${name} ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

function(velorin_finish_tests)
  if(NOT VELORIN_TESTS)
    return()
  endif()
  get_property(tests GLOBAL PROPERTY VELORIN_TESTS)
  foreach(name IN LISTS tests)
    get_property(srcs GLOBAL PROPERTY VELORIN_TEST_SOURCES_${name})
    get_property(libs GLOBAL PROPERTY VELORIN_TEST_LIBS_${name})
    get_property(dir GLOBAL PROPERTY VELORIN_TEST_DIR_${name})
    add_executable(${name} ${srcs})
    target_link_libraries(${name} PRIVATE velorin_common ${libs} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE VELORIN_TEST_SOURCE_DIR="${dir}")
    # Each test binary runs as one CTest entry per test case.
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES TIMEOUT 120 LABELS ${name})
  endforeach()
endfunction()
