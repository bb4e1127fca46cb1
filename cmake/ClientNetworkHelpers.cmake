# Helpers shared by every CMakeLists.txt of the project.

set(CN_WARNINGS -Wall -Wextra)
set(CN_SUBSYSTEM_TARGETS "")

# cn_expose(target scope folder...): the target (and, for PUBLIC or INTERFACE,
# whatever links it) may include the headers of each source folder as
# "folder/header.h", and those of no other folder. Each folder is linked into an
# include directory of its own in the build tree, so the source root itself is
# never an include path: a header of a folder the target does not build on is
# not found.
function(cn_expose target scope)
  foreach(folder ${ARGN})
    string(REPLACE "/" "_" tag ${folder})
    set(link ${PROJECT_BINARY_DIR}/cn_include/${tag}/${folder})
    set(to "")
    if(IS_SYMLINK ${link})
      file(READ_SYMLINK ${link} to)
    endif()
    if(NOT to STREQUAL "${PROJECT_SOURCE_DIR}/${folder}")
      get_filename_component(parent ${link} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(REMOVE ${link})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${link} SYMBOLIC)
    endif()
    target_include_directories(${target} ${scope} ${PROJECT_BINARY_DIR}/cn_include/${tag})
  endforeach()
endfunction()

# cn_add_subsystem(name DEPS cn_<subsystem>...): a static library cn_<name> of
# every .cpp under <name>/ (platform/: common/ and the port of the system at
# hand, win32/ for Windows, else posix/). Its sources see the exported headers (include/), their own folder
# and the folders of the subsystems named in DEPS, not those of the subsystems
# below these: what a subsystem includes, it names. A subsystem builds only on
# subsystems added before it, so the order of the calls is the layering.
function(cn_add_subsystem name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  if(name STREQUAL "platform")
    set(port posix)
    if(WIN32)
      set(port win32)
    endif()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/common/*.cpp
         ${PROJECT_SOURCE_DIR}/platform/${port}/*.cpp)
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
  # The objects go both into the static library (for tests and tools) and into
  # the shared library.
  add_library(cn_${name}_obj OBJECT ${srcs})
  target_include_directories(cn_${name}_obj PRIVATE ${PROJECT_SOURCE_DIR}/include)
  cn_expose(cn_${name}_obj PRIVATE ${name})
  target_compile_options(cn_${name}_obj PRIVATE ${CN_WARNINGS})
  target_compile_definitions(cn_${name}_obj PRIVATE CN_BUILDING)
  set_target_properties(cn_${name}_obj PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  foreach(dep ${A_DEPS})
    string(REGEX REPLACE "^cn_" "" dep_name ${dep})
    if(NOT dep IN_LIST CN_SUBSYSTEM_TARGETS)
      message(FATAL_ERROR "cn_add_subsystem(${name}): ${dep} is not a subsystem added before it")
    endif()
    cn_expose(cn_${name}_obj PRIVATE ${dep_name})
  endforeach()
  add_library(cn_${name} STATIC $<TARGET_OBJECTS:cn_${name}_obj>)
  target_include_directories(cn_${name} PUBLIC ${PROJECT_SOURCE_DIR}/include)
  cn_expose(cn_${name} PUBLIC ${name})
  target_link_libraries(cn_${name} PUBLIC ${A_DEPS})
  set(CN_SUBSYSTEM_TARGETS ${CN_SUBSYSTEM_TARGETS} cn_${name} PARENT_SCOPE)
endfunction()

# cn_add_tool(name DEPS target... [PRIVATE_DEPS target...] [SOURCES file...]
#             [INSTALL | INSTALL_ON_WIN32]): the tool of tools/<name>/, built
# as the module's subsystems are: a static library cn_<name>_lib ('-' read as
# '_') of every .cpp of the folder but main.cpp, plus SOURCES (generated
# files), for the tests and the other tools; and the program cn-<name> of
# main.cpp over it, one line calling the tool's Run<Tool> (tools/common/cli.h).
# The library's users include the folder's headers as "tools/<name>/x.h"; it
# links DEPS and the tools' common part publicly, PRIVATE_DEPS privately.
# INSTALL puts the program into bin/ of the install (INSTALL_ON_WIN32: only
# in the Windows kit), for cn_install_tools.
function(cn_add_tool name)
  cmake_parse_arguments(A "INSTALL;INSTALL_ON_WIN32" "" "DEPS;PRIVATE_DEPS;SOURCES" ${ARGN})
  string(REPLACE "-" "_" tag ${name})
  set(dir ${PROJECT_SOURCE_DIR}/tools/${name})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(REMOVE_ITEM srcs ${dir}/main.cpp)
  add_library(cn_${tag}_lib STATIC ${srcs} ${A_SOURCES})
  cn_expose(cn_${tag}_lib PUBLIC tools/${name})
  target_compile_options(cn_${tag}_lib PRIVATE ${CN_WARNINGS})
  target_link_libraries(cn_${tag}_lib PUBLIC ${A_DEPS} cn_tool_common)
  if(A_PRIVATE_DEPS)
    target_link_libraries(cn_${tag}_lib PRIVATE ${A_PRIVATE_DEPS})
  endif()
  add_executable(cn-${name} ${dir}/main.cpp)
  target_compile_options(cn-${name} PRIVATE ${CN_WARNINGS})
  target_link_libraries(cn-${name} PRIVATE cn_${tag}_lib)
  if(A_INSTALL OR (A_INSTALL_ON_WIN32 AND WIN32))
    set_property(GLOBAL APPEND PROPERTY CN_INSTALLED_TOOLS cn-${name})
  endif()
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
  target_compile_options(${name} PRIVATE ${CN_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  cn_expose(${name} PRIVATE tests)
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

# cn_add_bench(bench_<area> SOURCES ... LIBS ...): a Google Benchmark program of
# bench/<area>/, with a smoke run registered in CTest (bench_smoke_<area>, label
# "bench") so it never rots.
function(cn_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${CN_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  cn_expose(${name} PRIVATE bench)
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
  if(CN_BUILD_TESTS)
    # bench_<area> runs as bench_smoke_<area>.
    string(REGEX REPLACE "^bench_" "" area ${name})
    add_test(NAME bench_smoke_${area} COMMAND ${name} --benchmark_min_time=0.001)
    set_tests_properties(bench_smoke_${area} PROPERTIES LABELS bench TIMEOUT 300)
  endif()
endfunction()

# cn_add_fuzzer(fuzz_<folder> SOURCES <folder>_fuzz.cpp ... LIBS ... CORPUS dir):
# the libFuzzer target of fuzz/<folder>/ (<folder> is <area>_<what>). Its
# name, program path and seed corpus are listed in fuzzers.txt of the build, which
# scripts/fuzz.sh reads to give each target a short run.
function(cn_add_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  cn_expose(${name} PRIVATE fuzz)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  file(APPEND ${PROJECT_BINARY_DIR}/fuzzers.txt "${name} ${CMAKE_CURRENT_BINARY_DIR}/${name} ${A_CORPUS}\n")
endfunction()
