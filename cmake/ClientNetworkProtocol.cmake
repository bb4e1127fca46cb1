# cn_add_protocol(<target> SCHEMA <file.xml> [PACKAGE <name.pak>] [HEADER <name.h>]
#                 [INCLUDE_DIRS <dir>...] [STRICT])
#
# Compiles a protocol schema with cn-protoc at build time, again whenever the
# schema or a file it includes changes, and gives <target>:
#   - the header of the host records, <schema name>_msgs.h (or HEADER), on the
#     target's include path;
#   - the binary description, protocol/ov_cproto.bin in the target's output
#     folder (the folder of its executable, wherever and whenever its
#     RUNTIME_OUTPUT_DIRECTORY is set), which is also what
#     `cn-refserver --proto` reads;
#   - with PACKAGE: the package archive data/<name.pak> holding
#     protocol/ov_cproto.bin, and data/package.cfg naming it, in the same
#     folder. The connection reads its description through data/package.cfg
#     relative to the current folder, so the game runs from its output folder.
# cn-protoc's warnings (a message on an id the connection treats itself)
# show in the build's output; STRICT makes them errors. An <include> is
# looked for beside the including schema, then in each of INCLUDE_DIRS, then
# in the installed schemas' folder: <include file="base.xml"/> needs no copy.
# The target property CN_PROTOCOL_DESCRIPTION holds the description's path
# (a generator expression: the target's output folder is known at generation).
function(cn_add_protocol target)
  cmake_parse_arguments(PARSE_ARGV 1 CN "STRICT" "SCHEMA;PACKAGE;HEADER" "INCLUDE_DIRS")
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

  # A cross build (a Windows game built on Linux) runs the kit's Windows
  # tools through the emulator it names, as it runs its own programs.
  set(protoc_run ${protoc})
  set(pack_run ${pack})
  if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    set(protoc_run ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${protoc}>)
    if(CN_PACKAGE)
      set(pack_run ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${pack}>)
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
  # The folder of the target's executable, as the generator knows it once
  # every property is set: the copy runs after the target is built, and the
  # target relinks when the description changes.
  set(out "$<TARGET_FILE_DIR:${target}>")
  set(description "${out}/protocol/ov_cproto.bin")

  set(include_args)
  foreach(dir IN LISTS CN_INCLUDE_DIRS)
    get_filename_component(dir "${dir}" ABSOLUTE)
    list(APPEND include_args -I "${dir}")
  endforeach()
  if(ClientNetwork_BASE_SCHEMA)
    get_filename_component(share "${ClientNetwork_BASE_SCHEMA}" DIRECTORY)
    list(APPEND include_args -I "${share}")
  endif()
  set(strict_args)
  if(CN_STRICT)
    set(strict_args --strict)
  endif()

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
    COMMAND ${protoc_run} compile "${schema}" -o "${assets}/protocol/ov_cproto.bin" --header "${header}"
            ${include_args} ${strict_args} ${depfile_args}
    DEPENDS "${schema}" ${protoc}
    ${depfile}
    COMMENT "cn-protoc: ${CN_SCHEMA} for ${target}"
    VERBATIM)
  set(archive)
  set(copies
    COMMAND ${CMAKE_COMMAND} -E make_directory "${out}/protocol"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${assets}/protocol/ov_cproto.bin" "${description}")
  if(CN_PACKAGE)
    set(archive "${work}/${CN_PACKAGE}")
    add_custom_command(
      OUTPUT "${archive}"
      COMMAND ${pack_run} create "${archive}" -C "${assets}" protocol/ov_cproto.bin
      DEPENDS "${assets}/protocol/ov_cproto.bin" ${pack}
      COMMENT "cn-pack: data/${CN_PACKAGE} for ${target}"
      VERBATIM)
    list(APPEND copies
      COMMAND ${CMAKE_COMMAND} -E make_directory "${out}/data"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${archive}" "${out}/data/${CN_PACKAGE}")
    file(GENERATE OUTPUT "${out}/data/package.cfg" CONTENT "${CN_PACKAGE}\n")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD ${copies} VERBATIM)
  # A new description relinks the target, so the copy after it runs again.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${assets}/protocol/ov_cproto.bin" ${archive})

  add_custom_target(${target}_cn_protocol DEPENDS "${header}" "${assets}/protocol/ov_cproto.bin" ${archive})
  add_dependencies(${target} ${target}_cn_protocol)
  target_sources(${target} PRIVATE "${header}")
  target_include_directories(${target} PRIVATE "${work}/include")
  set_property(TARGET ${target} PROPERTY CN_PROTOCOL_DESCRIPTION "${description}")
endfunction()
