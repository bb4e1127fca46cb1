# cmake --install: the library, the exported headers, the tools, a CMake
# package (with cn_add_protocol) and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS ClientNetwork EXPORT ClientNetworkTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT ClientNetworkTargets NAMESPACE ClientNetwork::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ClientNetwork)
set(CN_BASE_SCHEMA ${CMAKE_INSTALL_DATADIR}/ClientNetwork/base.xml)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ClientNetworkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ClientNetworkConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ClientNetwork
  PATH_VARS CN_BASE_SCHEMA)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ClientNetworkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ClientNetworkConfig.cmake
              ${PROJECT_BINARY_DIR}/ClientNetworkConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/ClientNetworkProtocol.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ClientNetwork)
file(RELATIVE_PATH CN_PC_UP "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
string(REGEX REPLACE "/$" "" CN_PC_UP "${CN_PC_UP}")
set(CN_PC_PREFIX "\${pcfiledir}/${CN_PC_UP}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/clientnetwork.pc.in
  ${PROJECT_BINARY_DIR}/clientnetwork.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/clientnetwork.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# The connection's own messages, which a game's schema includes.
install(FILES ${PROJECT_SOURCE_DIR}/examples/base.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/ClientNetwork)

# The tools a game needs beside the library, in bin/, exported as
# ClientNetwork::cn-protoc and so on. Called once the tools' folders are added.
# Each is linked statically against the module's parts, so it needs no
# library path at run time.
function(cn_install_tools)
  set(tools)
  foreach(tool cn-protoc cn-pack cn-refserver cn-bridge-end cn-relay)
    if(TARGET ${tool})
      list(APPEND tools ${tool})
    endif()
  endforeach()
  if(NOT tools)
    return()
  endif()
  install(TARGETS ${tools} EXPORT ClientNetworkTools RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(EXPORT ClientNetworkTools NAMESPACE ClientNetwork::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ClientNetwork)
endfunction()
