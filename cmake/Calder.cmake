# Build conventions shared by every folder.
#
# calder_subsystem(NAME DEPS ...) makes the library `calder_<NAME>` from every .cpp below the
# current folder except those under tests/, fuzz/ and tools/. New source files are picked up
# without editing any CMakeLists. Tests live in <folder>/tests/:
#   *_concurrency_test.cpp  -> calder_<NAME>_concurrency_tests (label "concurrency", also run under TSan)
#   other *.cpp             -> calder_<NAME>_tests
# Fuzz targets live in <folder>/fuzz/<target>_fuzz.cpp with a seed corpus in
# <folder>/fuzz/corpus/<target>/; they are built only with CALDER_FUZZ (clang).

set(CALDER_WARNINGS -Wall -Wextra -Werror)
# g++ 12 reports false -Wrestrict errors inside libstdc++'s std::string at -O3 (Release builds;
# GCC bug 105329), so the check is left out there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND CALDER_WARNINGS -Wno-restrict)
endif()
set(CALDER_SOURCE_ROOT ${CMAKE_SOURCE_DIR})

add_library(calder_options INTERFACE)
target_compile_options(calder_options INTERFACE ${CALDER_WARNINGS} -ffp-contract=off)
target_include_directories(calder_options INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)

if(CALDER_SANITIZE)
  # gcc leaves float-to-int conversions out of "undefined" (clang has them in): name them, and let
  # every report end the program so a test cannot pass over one.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()
if(CALDER_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(CALDER_FUZZ)
  # Undefined behaviour ends a fuzz run like a crash does.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Where the effect libraries are installed, below the install prefix; the programs find them there
# (or in the build tree's fx folder) through the generated CalderPaths.h.
set(CALDER_EFFECTS_INSTALL_DIR "lib/calder/effects" CACHE STRING
    "Folder of the effect libraries below the install prefix")
configure_file(${CMAKE_SOURCE_DIR}/cmake/CalderPaths.h.in ${CMAKE_BINARY_DIR}/generated/CalderPaths.h @ONLY)

file(WRITE ${CMAKE_BINARY_DIR}/calder_empty.cpp "// placeholder for a library without sources\n")

# What the tests read from their environment: the source tree and the build tree. gtest_discover_tests
# splits a property's value at every semicolon, so a two-entry ENVIRONMENT list would keep only its
# first entry; each variable goes through a property of its own.
# A test that stops answering (a program under X waiting on a window that never comes) fails after
# 15 minutes instead of holding the whole run.
set(CALDER_TEST_ENVIRONMENT
    ENVIRONMENT "CALDER_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    ENVIRONMENT_MODIFICATION "CALDER_BINARY_DIR=set:${CMAKE_BINARY_DIR}"
    TIMEOUT 900)

add_custom_target(concurrency_tests)
add_custom_target(fuzzers)

function(calder_subsystem NAME)
  cmake_parse_arguments(ARG "" "EXCLUDE" "DEPS;LIBS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER _srcs EXCLUDE REGEX "/(tests|fuzz|tools)/")
  if(ARG_EXCLUDE)
    list(FILTER _srcs EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT _srcs)
    # A folder whose code has not landed yet still gives a library to link.
    set(_srcs ${CMAKE_BINARY_DIR}/calder_empty.cpp)
  endif()
  add_library(calder_${NAME} STATIC ${_srcs})
  target_link_libraries(calder_${NAME} PUBLIC calder_options ${ARG_DEPS} ${ARG_LIBS})
  calder_folder_tests(${NAME} calder_${NAME} ${ARG_TEST_DEPS})
  calder_folder_fuzzers(${NAME} calder_${NAME})
endfunction()

# Test executables for the folder's tests/ directory; LIBS are what they link.
function(calder_folder_tests NAME)
  if(NOT CALDER_TESTS)
    return()
  endif()
  set(_libs ${ARGN})
  file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  set(_conc ${_all})
  list(FILTER _conc INCLUDE REGEX "_concurrency_test\\.cpp$")
  set(_plain ${_all})
  list(FILTER _plain EXCLUDE REGEX "_concurrency_test\\.cpp$")
  if(_plain AND NOT CALDER_TSAN)
    add_executable(calder_${NAME}_tests ${_plain})
    target_link_libraries(calder_${NAME}_tests PRIVATE ${_libs} calder_testing)
    gtest_discover_tests(calder_${NAME}_tests
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests
      PROPERTIES ${CALDER_TEST_ENVIRONMENT}
      DISCOVERY_TIMEOUT 60)
  endif()
  if(_conc)
    add_executable(calder_${NAME}_concurrency_tests ${_conc})
    target_link_libraries(calder_${NAME}_concurrency_tests PRIVATE ${_libs} calder_testing)
    gtest_discover_tests(calder_${NAME}_concurrency_tests
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests
      PROPERTIES LABELS concurrency ${CALDER_TEST_ENVIRONMENT}
      DISCOVERY_TIMEOUT 60)
    add_dependencies(concurrency_tests calder_${NAME}_concurrency_tests)
  endif()
endfunction()

# libFuzzer targets of the folder's fuzz/ directory. Each runs briefly as a ctest test
# (label "fuzz"); new corpus entries go to a scratch folder, never into the repository.
function(calder_folder_fuzzers NAME)
  if(NOT CALDER_FUZZ)
    return()
  endif()
  set(_libs ${ARGN})
  file(GLOB _fuzz CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  foreach(_src ${_fuzz})
    get_filename_component(_base ${_src} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" _target ${_base})
    add_executable(fuzz_${_target} ${_src})
    target_compile_options(fuzz_${_target} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${_target} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${_target} PRIVATE ${_libs})
    add_dependencies(fuzzers fuzz_${_target})
    set(_scratch ${CMAKE_BINARY_DIR}/fuzz-scratch/${_target})
    file(MAKE_DIRECTORY ${_scratch})
    if(NOT DEFINED CALDER_FUZZ_SECONDS)
      set(CALDER_FUZZ_SECONDS 30)
    endif()
    add_test(NAME fuzz_${_target}
      COMMAND fuzz_${_target} -max_total_time=${CALDER_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
              ${_scratch} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${_target})
    set_tests_properties(fuzz_${_target} PROPERTIES LABELS fuzz TIMEOUT 600)
  endforeach()
endfunction()

# A developer program from the listed sources.
function(calder_program NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${NAME} ${ARG_SOURCES})
  target_link_libraries(${NAME} PRIVATE calder_options ${ARG_DEPS})
endfunction()
