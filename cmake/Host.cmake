# Shared build settings for every target of the project.
# A link item that names no target is a mistake (a misspelt library or a
# folder left out), not a system library to look for at link time: the
# configure fails, naming the target that lists it (tests/build_checks).
set(CMAKE_LINK_LIBRARIES_ONLY_TARGETS ON)
add_library(host_options INTERFACE)
target_compile_options(host_options INTERFACE -Wall -Wextra -Wpedantic)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 at -O2 reports values inside std::optional, std::variant and
  # std::expected as maybe-uninitialized where they cannot be.
  # It also pairs the allocation and release of coroutine frames wrongly
  # (mismatched-new-delete) when sanitizers instrument them.
  target_compile_options(host_options INTERFACE -Wno-maybe-uninitialized -Wno-mismatched-new-delete)
endif()
if(HOST_WERROR)
  target_compile_options(host_options INTERFACE -Werror)
endif()
if(HOST_SANITIZE)
  target_compile_options(host_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(host_options INTERFACE -fsanitize=address,undefined)
endif()
if(HOST_TSAN)
  if(HOST_SANITIZE)
    message(FATAL_ERROR "HOST_TSAN and HOST_SANITIZE cannot be combined")
  endif()
  # Asio's reference counts end with a fence, which ThreadSanitizer does not
  # model; g++ says so at every use (the suppressions file covers the reports).
  target_compile_options(host_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(host_options INTERFACE -Wno-tsan)
  endif()
  target_link_options(host_options INTERFACE -fsanitize=thread)
endif()
if(HOST_FUZZ)
  # clang 16 implements all that libstdc++'s <expected> needs but still
  # advertises the older concepts level, which hides std::expected from it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(host_options INTERFACE -Wno-macro-redefined -D__cpp_concepts=202002L)
  endif()
  # Undefined behaviour must end the run like a crash does: by default UBSan
  # prints its report and carries on, and libFuzzer would count the input as
  # passing.
  target_compile_options(host_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=all)
  target_link_options(host_options INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(host_options INTERFACE ${PROJECT_SOURCE_DIR}/src)

# host_library(<name> [DEPS lib...]): a static library from every .cpp of the
# calling folder and its subfolders, linked to the given libraries.
function(host_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    message(FATAL_ERROR "${name}: ${CMAKE_CURRENT_SOURCE_DIR} has no .cpp file")
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC host_options ${ARG_DEPS})
endfunction()

# host_test(<name> [DEPS lib...] [LABELS label...]): one GoogleTest program
# from every .cpp of the calling folder, registered with CTest test by test.
# Every name in DEPS must be a target (CMAKE_LINK_LIBRARIES_ONLY_TARGETS):
# a misspelt one fails the configure instead of leaving the program out.
# Each test carries one label (gtest_discover_tests cannot pass a list):
# "unit", or "unit_" followed by the given labels joined by "_". ctest -L
# takes a regular expression, so scripts/test.sh picks "threaded" tests
# (unit_threaded, e2e_threaded), which also run under ThreadSanitizer, by
# that word.
function(host_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    message(FATAL_ERROR "${name}: ${CMAKE_CURRENT_SOURCE_DIR} has no .cpp file")
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE host_options ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  set(label unit)
  foreach(extra IN LISTS ARG_LABELS)
    string(APPEND label "_${extra}")
  endforeach()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${label})
endfunction()
