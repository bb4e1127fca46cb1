# Helpers shared by every CMakeLists.txt of the project.

set(CN_WARNINGS -Wall -Wextra)
set(CN_SUBSYSTEM_TARGETS "")

# cn_add_subsystem(name DEPS targets...): a static library cn_<name> of every
# .cpp under <name>/ (platform/: its win32/ folder for Windows, else posix/).
function(cn_add_subsystem name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  if(name STREQUAL "platform" AND WIN32)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/win32/*.cpp)
  elseif(name STREQUAL "platform")
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/posix/*.cpp)
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${name}/*.cpp)
  endif()
  # A folder below with a CMakeLists.txt of its own (codec/reference/) builds a
  # library of its own, outside the module.
  file(GLOB_RECURSE own CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${name}/*/CMakeLists.txt)
  foreach(cml ${own})
    get_filename_component(ownDir ${cml} DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${ownDir}/")
  endforeach()
  if(NOT srcs)
    # A subsystem not written yet still gives a target, so dependents link.
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  # The objects go both into the static library (for tests and tools) and into
  # the shared library.
  add_library(cn_${name}_obj OBJECT ${srcs})
  target_include_directories(cn_${name}_obj PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
  target_compile_options(cn_${name}_obj PRIVATE ${CN_WARNINGS})
  target_compile_definitions(cn_${name}_obj PRIVATE CN_BUILDING)
  set_target_properties(cn_${name}_obj PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  foreach(dep ${A_DEPS})
    target_include_directories(cn_${name}_obj PRIVATE $<TARGET_PROPERTY:${dep},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  add_library(cn_${name} STATIC $<TARGET_OBJECTS:cn_${name}_obj>)
  target_include_directories(cn_${name} PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
  target_link_libraries(cn_${name} PUBLIC ${A_DEPS})
  # A subsystem may name further libraries it needs in <name>/deps.cmake.
  if(EXISTS ${PROJECT_SOURCE_DIR}/${name}/deps.cmake)
    include(${PROJECT_SOURCE_DIR}/${name}/deps.cmake)
  endif()
  set(CN_SUBSYSTEM_TARGETS ${CN_SUBSYSTEM_TARGETS} cn_${name} PARENT_SCOPE)
endfunction()

# Adds every direct subfolder of dir that has a CMakeLists.txt.
macro(cn_add_all_subdirectories dir)
  file(GLOB _cn_children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT _cn_children)
  foreach(_cn_child ${_cn_children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${_cn_child}/CMakeLists.txt)
      add_subdirectory(${dir}/${_cn_child})
    endif()
  endforeach()
endmacro()

# cn_add_gtest(name SOURCES ... LIBS ... LABELS ... [TIMEOUT s] [RUN_SERIAL])
# One GoogleTest executable registered as one CTest test per test case.
function(cn_add_gtest name)
  cmake_parse_arguments(A "RUN_SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  find_package(GTest REQUIRED)
  if(name IN_LIST CN_WIN32_EXCLUDED_TESTS)
    # Not part of the Windows build (cmake/Win32.cmake says why); the target
    # stays, never built, for the calls that follow in the caller.
    add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
    return()
  endif()
  if(WIN32)
    list(APPEND A_SOURCES ${CN_WIN32_TEST_SOURCES})
  endif()
  add_executable(${name} ${A_SOURCES})
  if(WIN32)
    target_compile_options(${name} PRIVATE -include ${CN_WIN32_TEST_SHIMS})
    target_include_directories(${name} BEFORE PRIVATE ${CN_WIN32_TEST_INCLUDES})
  endif()
  target_compile_options(${name} PRIVATE ${CN_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE ${A_LIBS} cn_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${A_TIMEOUT})
  if(A_RUN_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  # List-valued properties (LABELS "unit;tsan", two ENVIRONMENT entries) do not
  # survive the discovery script's list flattening, so they are set by a file
  # of our own that CTest reads after the discovered list (${name}_TESTS).
  set(extra ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${extra}
    "if(DEFINED ${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
    "    LABELS [==[${A_LABELS}]==]\n"
    "    ENVIRONMENT [==[CN_SOURCE_DIR=${PROJECT_SOURCE_DIR};CN_BINARY_DIR=${PROJECT_BINARY_DIR}]==])\n"
    "endif()\n")
  if(CN_WIN32_DISABLED_CASES)
    # Single cases that the Windows build leaves out (cmake/Win32.cmake).
    file(APPEND ${extra}
      "foreach(t ${CN_WIN32_DISABLED_CASES})\n"
      "  list(FIND ${name}_TESTS \${t} at)\n"
      "  if(at GREATER -1)\n"
      "    set_tests_properties(\${t} PROPERTIES DISABLED TRUE)\n"
      "  endif()\n"
      "endforeach()\n")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${extra})
endfunction()

# cn_add_bench(name SOURCES ... LIBS ...): a Google Benchmark program, with a
# smoke run registered in CTest (label "bench") so it never rots.
function(cn_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${CN_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
  if(CN_BUILD_TESTS)
    add_test(NAME bench_smoke_${name} COMMAND ${name} --benchmark_min_time=0.001)
    set_tests_properties(bench_smoke_${name} PROPERTIES LABELS bench TIMEOUT 300)
  endif()
endfunction()

# cn_add_fuzzer(name SOURCES ... LIBS ... CORPUS dir): a libFuzzer target. Its
# name, program path and seed corpus are listed in fuzzers.txt of the build, which
# scripts/fuzz.sh reads to give each target a short run.
function(cn_add_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  file(APPEND ${PROJECT_BINARY_DIR}/fuzzers.txt "${name} ${CMAKE_CURRENT_BINARY_DIR}/${name} ${A_CORPUS}\n")
endfunction()
