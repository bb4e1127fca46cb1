# cn_add_protocol(<target> SCHEMA <file.xml> [PACKAGE <name.pak>] [HEADER <name.h>])
#
# Compiles a protocol schema with cn-protoc at build time, again whenever the
# schema or a file it includes changes, and gives <target>:
#   - the header of the host records, <schema name>_msgs.h (or HEADER), on the
#     target's include path;
#   - the binary description, protocol/ov_cproto.bin in the target's output
#     folder (the folder of its executable; a RUNTIME_OUTPUT_DIRECTORY of the
#     target must be set before this call), which is also what
#     `cn-refserver --proto` reads;
#   - with PACKAGE: the package archive data/<name.pak> holding
#     protocol/ov_cproto.bin, and data/package.cfg naming it, in the same
#     folder. The connection reads its description through data/package.cfg
#     relative to the current folder, so the game runs from its output folder.
# The target property CN_PROTOCOL_DESCRIPTION holds the description's path.
# A schema starts from the connection's own messages with
# <include file="base.xml"/>, base.xml copied from ${ClientNetwork_BASE_SCHEMA}.
function(cn_add_protocol target)
  cmake_parse_arguments(PARSE_ARGV 1 CN "" "SCHEMA;PACKAGE;HEADER" "")
  if(NOT TARGET ${target})
    message(FATAL_ERROR "cn_add_protocol: ${target} is not a target")
  endif()
  if(NOT CN_SCHEMA)
    message(FATAL_ERROR "cn_add_protocol(${target}): SCHEMA <file.xml> is required")
  endif()
  if(CN_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "cn_add_protocol(${target}): unknown arguments ${CN_UNPARSED_ARGUMENTS}")
  endif()
  if(TARGET ClientNetwork::cn-protoc)
    set(protoc ClientNetwork::cn-protoc)
  elseif(TARGET cn-protoc)
    set(protoc cn-protoc)
  else()
    message(FATAL_ERROR "cn_add_protocol: cn-protoc is not installed with this ClientNetwork package")
  endif()
  if(CN_PACKAGE)
    if(TARGET ClientNetwork::cn-pack)
      set(pack ClientNetwork::cn-pack)
    elseif(TARGET cn-pack)
      set(pack cn-pack)
    else()
      message(FATAL_ERROR "cn_add_protocol: cn-pack is not installed with this ClientNetwork package")
    endif()
    if(NOT CN_PACKAGE MATCHES "^[A-Za-z0-9_.-]+$")
      message(FATAL_ERROR "cn_add_protocol(${target}): PACKAGE must be a plain file name, not ${CN_PACKAGE}")
    endif()
  endif()

  get_filename_component(schema "${CN_SCHEMA}" ABSOLUTE)
  get_filename_component(stem "${schema}" NAME_WE)
  if(NOT CN_HEADER)
    set(CN_HEADER "${stem}_msgs.h")
  endif()
  set(work "${CMAKE_CURRENT_BINARY_DIR}/cn_protocol/${target}")
  set(header "${work}/include/${CN_HEADER}")
  set(assets "${work}/assets")
  # The folder of the target's executable. A custom command's outputs cannot
  # name it through the target, so it is found as CMake finds it: the
  # target's RUNTIME_OUTPUT_DIRECTORY (set before this call), the project's
  # CMAKE_RUNTIME_OUTPUT_DIRECTORY, or the current build folder, with the
  # configuration's folder below it for multi-configuration generators.
  get_target_property(out ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT out)
    if(CMAKE_RUNTIME_OUTPUT_DIRECTORY)
      set(out "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
    else()
      set(out "${CMAKE_CURRENT_BINARY_DIR}")
    endif()
  endif()
  get_property(multi GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi AND NOT out MATCHES "\\$<")
    set(out "${out}/$<CONFIG>")
  endif()
  set(description "${out}/protocol/ov_cproto.bin")

  # The schema's includes (base.xml, ...) are dependencies too: cn-protoc
  # names them in a depfile where the generator reads one.
  set(depfile)
  set(depfile_args)
  if(CMAKE_GENERATOR MATCHES "Ninja|Makefiles")
    set(depfile DEPFILE "${work}/ov_cproto.d")
    set(depfile_args --depfile "${work}/ov_cproto.d")
  endif()
  add_custom_command(
    OUTPUT "${header}" "${assets}/protocol/ov_cproto.bin"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${work}/include" "${assets}/protocol"
    COMMAND ${protoc} compile "${schema}" -o "${assets}/protocol/ov_cproto.bin" --header "${header}"
            ${depfile_args}
    DEPENDS "${schema}" ${protoc}
    ${depfile}
    COMMENT "cn-protoc: ${CN_SCHEMA} for ${target}"
    VERBATIM)
  set(outputs "${description}")
  add_custom_command(
    OUTPUT "${description}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${out}/protocol"
    COMMAND ${CMAKE_COMMAND} -E copy "${assets}/protocol/ov_cproto.bin" "${description}"
    DEPENDS "${assets}/protocol/ov_cproto.bin"
    VERBATIM)
  if(CN_PACKAGE)
    set(archive "${out}/data/${CN_PACKAGE}")
    add_custom_command(
      OUTPUT "${archive}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${out}/data"
      COMMAND ${pack} create "${archive}" -C "${assets}" protocol/ov_cproto.bin
      DEPENDS "${assets}/protocol/ov_cproto.bin" ${pack}
      COMMENT "cn-pack: data/${CN_PACKAGE} for ${target}"
      VERBATIM)
    list(APPEND outputs "${archive}")
    file(GENERATE OUTPUT "${out}/data/package.cfg" CONTENT "${CN_PACKAGE}\n")
  endif()

  add_custom_target(${target}_cn_protocol DEPENDS "${header}" ${outputs})
  add_dependencies(${target} ${target}_cn_protocol)
  target_sources(${target} PRIVATE "${header}")
  target_include_directories(${target} PRIVATE "${work}/include")
  set_property(TARGET ${target} PROPERTY CN_PROTOCOL_DESCRIPTION "${description}")
endfunction()
