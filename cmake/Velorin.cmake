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
# Sources and tests build for the POSIX platforms (Linux and macOS) unless
# they name their platforms with PLATFORMS: ANY (every platform), POSIX, or
# platform words. The Windows build thus holds exactly the units marked for
# it: velorin_sources(base PLATFORMS ANY src/CoException.cpp) and
# velorin_test(compile_tests tests/... PLATFORMS ANY). Platform units chosen
# by velorin_platform_sources need no marking.
#
# Layers: base (runtime), files (file and path services), net (networking and
# remote calls). Each becomes an object library velorin_<layer>; all of them
# together form the static library velorin_common that tests link, and the
# shared library velorinClientAPI.

set(VELORIN_LAYERS base files net)

function(velorin_add_include_dir dir)
  set_property(GLOBAL APPEND PROPERTY VELORIN_INCLUDE_DIRS ${dir})
endfunction()

# True in <out> when the platform being built is among <words> (ANY, POSIX,
# or platform names); an empty list means POSIX.
function(velorin_platform_in out)
  set(words ${ARGN})
  if(NOT words)
    set(words POSIX)
  endif()
  set(hit FALSE)
  foreach(w IN LISTS words)
    if(w STREQUAL "ANY" OR w STREQUAL VELORIN_PLATFORM
       OR (w STREQUAL "POSIX" AND NOT VELORIN_PLATFORM STREQUAL "WINDOWS"))
      set(hit TRUE)
    endif()
  endforeach()
  set(${out} ${hit} PARENT_SCOPE)
endfunction()

# Splits "[PLATFORMS <words...>] <items...>": platform words are upper case,
# the items (sources, libraries) follow them.
function(velorin_split_platforms words_out items_out)
  set(words)
  set(items ${ARGN})
  if(items)
    list(GET items 0 first)
    if(first STREQUAL "PLATFORMS")
      list(POP_FRONT items)
      while(items)
        list(GET items 0 w)
        if(NOT w MATCHES "^[A-Z]+$")
          break()
        endif()
        list(APPEND words ${w})
        list(POP_FRONT items)
      endwhile()
    endif()
  endif()
  set(${words_out} ${words} PARENT_SCOPE)
  set(${items_out} ${items} PARENT_SCOPE)
endfunction()

# velorin_sources(<layer> [PLATFORMS <words...>] <sources...>)
function(velorin_sources layer)
  if(NOT layer IN_LIST VELORIN_LAYERS)
    message(FATAL_ERROR "Unknown layer '${layer}' (expected one of ${VELORIN_LAYERS})")
  endif()
  velorin_split_platforms(words srcs ${ARGN})
  velorin_platform_in(wanted ${words})
  if(NOT wanted)
    return()
  endif()
  velorin_add_sources(${layer} ${srcs})
endfunction()

function(velorin_add_sources layer)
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
    velorin_add_sources(${layer} ${chosen})
  endif()
endfunction()

# velorin_newest_standard_sources(<sources...>): units of the base layer
# that use a standard library facility newer than C++17 when the compiler
# offers it (they keep a C++17 fallback), compiled with the newest standard
# the compiler knows. The rest of the tree stays C++17.
function(velorin_newest_standard_sources)
  foreach(src IN LISTS ARGN)
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY VELORIN_NEWEST_STANDARD_SOURCES ${abs})
  endforeach()
endfunction()

# Libraries the base layer links (libuuid, libcap, ...), per platform:
# velorin_link_libraries([PLATFORMS <words...>] <libs...>), POSIX by default.
function(velorin_link_libraries)
  velorin_split_platforms(words libs ${ARGN})
  velorin_platform_in(wanted ${words})
  if(wanted)
    set_property(GLOBAL APPEND PROPERTY VELORIN_LINK_LIBS ${libs})
  endif()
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
          VELORIN_DEV_SITE_DIR="${VELORIN_DEV_SITE_DIR}"
          # The units are the library's own: what is marked VELORIN_API
          # is exported by velorinClientAPI.dll (CoExport.h).
          PRIVATE VELORIN_CLIENT_API_BUILD=1)
      target_link_libraries(velorin_${layer} PUBLIC Boost::headers Threads::Threads)
      # Hidden unless marked VELORIN_API: the shared library exports the
      # marked pieces only (on Windows the marks' dllexport alone decides).
      if(NOT VELORIN_PLATFORM STREQUAL "WINDOWS")
        set_target_properties(velorin_${layer} PROPERTIES
            C_VISIBILITY_PRESET hidden
            CXX_VISIBILITY_PRESET hidden
            VISIBILITY_INLINES_HIDDEN ON)
      endif()
      list(APPEND objs $<TARGET_OBJECTS:velorin_${layer}>)
    endif()
  endforeach()

  get_property(newest GLOBAL PROPERTY VELORIN_NEWEST_STANDARD_SOURCES)
  if(newest)
    include(CheckCXXCompilerFlag)
    check_cxx_compiler_flag(-std=c++2b VELORIN_HAVE_CXX2B)
    if(VELORIN_HAVE_CXX2B)
      set_source_files_properties(${newest} PROPERTIES COMPILE_OPTIONS -std=c++2b)
    endif()
  endif()

  add_library(velorin_common STATIC ${objs})
  target_include_directories(velorin_common PUBLIC ${incs})
  # Programs linking the static libraries see no import marks.
  target_compile_definitions(velorin_common PUBLIC VELORIN_PLATFORM_${VELORIN_PLATFORM}=1
      VELORIN_CLIENT_API_STATIC=1)
  target_link_libraries(velorin_common PUBLIC Boost::headers Threads::Threads ${libs} ${CMAKE_DL_LIBS})

  add_library(velorinClientAPI SHARED ${objs})
  target_link_libraries(velorinClientAPI PRIVATE Threads::Threads ${libs} ${CMAKE_DL_LIBS})
  # Programs of this tree that use the shared library see the headers of
  # the base layer (the client's are added by its directory).
  target_include_directories(velorinClientAPI INTERFACE "$<BUILD_INTERFACE:${incs}>")
  target_compile_definitions(velorinClientAPI INTERFACE $<BUILD_INTERFACE:VELORIN_PLATFORM_${VELORIN_PLATFORM}=1>)
  if(VELORIN_PLATFORM STREQUAL "WINDOWS")
    # velorinClientAPI.dll beside the programs, with its import library
    # libvelorinClientAPI.dll.a.
    set_target_properties(velorinClientAPI PROPERTIES
        PREFIX "" IMPORT_PREFIX lib IMPORT_SUFFIX .dll.a
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
        ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
endfunction()

# velorin_test(<name> <sources...> [LIBS <extra libs>] [PLATFORMS <words...>])
# Tests are collected and created once the libraries exist.
function(velorin_test name)
  if(NOT VELORIN_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS;PLATFORMS" ${ARGN})
  velorin_platform_in(wanted ${T_PLATFORMS})
  if(NOT wanted)
    return()
  endif()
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
  set(main GTest::gtest_main)
  if(TARGET velorin_test_main)
    set(main velorin_test_main)
  endif()
  foreach(name IN LISTS tests)
    get_property(srcs GLOBAL PROPERTY VELORIN_TEST_SOURCES_${name})
    get_property(libs GLOBAL PROPERTY VELORIN_TEST_LIBS_${name})
    get_property(dir GLOBAL PROPERTY VELORIN_TEST_DIR_${name})
    add_executable(${name} ${srcs})
    target_link_libraries(${name} PRIVATE velorin_common ${libs} GTest::gmock ${main})
    target_compile_definitions(${name} PRIVATE VELORIN_TEST_SOURCE_DIR="${dir}")
    # Each test binary runs as one CTest entry per test case.
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        # Listing the tests of a Windows program starts wine, which takes
        # seconds on a loaded machine.
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 120 LABELS ${name})
  endforeach()
endfunction()

# velorin_install_programs(<targets...>): installs programs that link the
# shared client library into <prefix>/bin, with a run path relative to
# themselves ($ORIGIN/../lib), so that they start from any prefix without
# LD_LIBRARY_PATH.
function(velorin_install_programs)
  include(GNUInstallDirs)
  if(NOT WIN32 AND NOT APPLE)
    file(RELATIVE_PATH rel /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
    set_target_properties(${ARGN} PROPERTIES INSTALL_RPATH "$ORIGIN/${rel}")
  endif()
  install(TARGETS ${ARGN} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
