# cmake --install: the library, the exported headers, the tools, a CMake
# package (with cn_add_protocol) and a pkg-config file.
include(CMakePackageConfigHelpers)

# Every file belongs to one component, which the packages follow
# (cmake/ClientNetworkPackaging.cmake): runtime (the shared library or DLL),
# dev (headers, import libraries, the CMake and pkg-config files, base.xml,
# docs and examples) and tools.
install(TARGETS ClientNetwork EXPORT ClientNetworkTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT ClientNetworkTargets NAMESPACE ClientNetwork::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ClientNetwork COMPONENT dev)
if(WIN32)
  # Beside the mingw import library (libClientNetwork.dll.a): the .def of the
  # DLL's exports, and an import library in the format of MSVC's linker made
  # from it (ClientNetwork.lib).
  install(FILES ${PROJECT_BINARY_DIR}/ClientNetwork.def ${PROJECT_BINARY_DIR}/ClientNetwork.lib
    DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
endif()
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
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ClientNetwork COMPONENT dev)
file(RELATIVE_PATH CN_PC_UP "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
string(REGEX REPLACE "/$" "" CN_PC_UP "${CN_PC_UP}")
set(CN_PC_PREFIX "\${pcfiledir}/${CN_PC_UP}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/clientnetwork.pc.in
  ${PROJECT_BINARY_DIR}/clientnetwork.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/clientnetwork.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
# The connection's own messages, which a game's schema includes.
install(FILES ${PROJECT_SOURCE_DIR}/examples/base.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/ClientNetwork COMPONENT dev)
# The docs, and the examples: the schemas and a small game of one's own
# (built with find_package and cn_add_protocol, as the README's guide says).
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/examples/game.xml ${PROJECT_SOURCE_DIR}/examples/base.xml
              ${PROJECT_SOURCE_DIR}/examples/package.cfg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/ClientNetwork/examples COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/tests/newcomer/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/ClientNetwork/examples/mygame COMPONENT dev)

# The tools a game needs beside the library, in bin/, exported as
# ClientNetwork::cn-protoc and so on. Called once the tools' folders are added.
# Each is linked statically against the module's parts, so it needs no
# library path at run time (on Windows, not even the DLL).
function(cn_install_tools)
  # The programs cn_add_tool marked for the install (the Windows kit also
  # holds the demo: run from bin/, it finds the tools beside it and the
  # examples in share/).
  get_property(tools GLOBAL PROPERTY CN_INSTALLED_TOOLS)
  if(NOT tools)
    return()
  endif()
  install(TARGETS ${tools} EXPORT ClientNetworkTools RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  install(EXPORT ClientNetworkTools NAMESPACE ClientNetwork::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ClientNetwork COMPONENT tools)
endfunction()
