# Native builds use Debian's installed GoogleTest. The Windows build compiles
# the same sources (Debian's googletest package) with the cross compiler.
if(WIN32)
  set(BREVLIN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${BREVLIN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # GoogleTest 1.12 defines these aliases itself; older sources do not.
  foreach(lib gtest gtest_main gmock)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# brevlin_in_wine_server(TEST...): under Wine, these tests run inside the
# persistent wineserver that tests/CMakeLists.txt starts before them and stops
# after them, in a Wine prefix of this build tree unless BREVLIN_WINE_STATE
# names one: the test runs of two checkouts then never share a prefix (the
# end of one would end the other's programs, and each clears the prefix's
# TEMP of what the other's checks leave there).
function(brevlin_in_wine_server)
  if(WIN32)
    set_property(TEST ${ARGN} APPEND PROPERTY FIXTURES_REQUIRED wine_server)
    set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT_MODIFICATION
      "BREVLIN_WINE_TREE_STATE=set:${CMAKE_BINARY_DIR}/wine")
  endif()
endfunction()

# brevlin_add_test(NAME SOURCES... [LIBS ...] [ENV VAR=value...]): one test
# program, its cases registered with CTest one by one (natively).
function(brevlin_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock brevlin_warnings)
  if(WIN32)
    # Under Wine every process start costs; one CTest entry per program.
    add_test(NAME ${name} COMMAND ${name})
    brevlin_in_wine_server(${name})
    if(ARG_ENV)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENV}")
    endif()
  elseif(ARG_ENV)
    # The test property would keep only the first variable (a list there is
    # taken apart into property names), so the cases run under `cmake -E env`.
    set_target_properties(${name} PROPERTIES
      CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${ARG_ENV}")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
  endif()
endfunction()
