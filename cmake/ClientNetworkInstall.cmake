# cmake --install: the library, the exported headers, a CMake package and a
# pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS ClientNetwork EXPORT ClientNetworkTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT ClientNetworkTargets NAMESPACE ClientNetwork::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ClientNetwork)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ClientNetworkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ClientNetworkConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ClientNetwork)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ClientNetworkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ClientNetworkConfig.cmake
              ${PROJECT_BINARY_DIR}/ClientNetworkConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ClientNetwork)
file(RELATIVE_PATH CN_PC_UP "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
string(REGEX REPLACE "/$" "" CN_PC_UP "${CN_PC_UP}")
set(CN_PC_PREFIX "\${pcfiledir}/${CN_PC_UP}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/clientnetwork.pc.in
  ${PROJECT_BINARY_DIR}/clientnetwork.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/clientnetwork.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
