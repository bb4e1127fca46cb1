# The release packages, made by CPack from the install rules' components
# (runtime, dev, tools; cmake/ClientNetworkInstall.cmake). scripts/release.sh
# runs it; every name and version comes from project().
#
#   Windows (the cross build): one zip, the kit: bin/ (the DLL and the tools),
#     lib/ (import libraries for mingw and MSVC's linker, the .def, the CMake
#     package), include/, share/ (base.xml, examples, docs).
#   Linux: Debian packages, one per component (python: when the Python
#     package is built), with their dependencies
#     declared (the shared libraries' from dpkg-shlibdeps), and one .tar.gz
#     of everything.
set(CPACK_PACKAGE_NAME ClientNetwork)
set(CPACK_PACKAGE_VENDOR "ClientNetwork developers")
set(CPACK_PACKAGE_CONTACT "ClientNetwork developers <clientnetwork@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Network module of an online game client")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL runtime dev tools)
if(TARGET _clientnetwork)
  list(APPEND CPACK_COMPONENTS_ALL python)  # the Python package (python/)
endif()
# Debug information stays in the build tree, out of the packages.
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ClientNetwork-${PROJECT_VERSION}-win32)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
else()
  set(CPACK_GENERATOR "DEB;TGZ")
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE cn_deb_arch
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT cn_deb_arch)
    set(cn_deb_arch ${CMAKE_SYSTEM_PROCESSOR})
  endif()
  set(CPACK_PACKAGE_FILE_NAME ClientNetwork-${PROJECT_VERSION}-linux-${cn_deb_arch})
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)

  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The library of this build, for the packages built on it (the Python
  # package): each names its package in its own Depends.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
  set(cn_deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
  # The shared library's package is named by its SONAME's number, as Debian
  # names library packages, so two major releases can be installed at once.
  set(cn_lib_package libclientnetwork${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${cn_lib_package})
  # The trigger that has dpkg run ldconfig once for all the libraries of a
  # run, as Debian's library packages do, rather than a call of ldconfig in
  # maintainer scripts (which CPack would write: these say that they have
  # nothing to do).
  set(cn_control ${PROJECT_BINARY_DIR}/cpack-debian)
  file(WRITE ${cn_control}/triggers "activate-noawait ldconfig\n")
  foreach(script postinst postrm)
    file(WRITE ${cn_control}/${script} "#!/bin/sh\nset -e\n# ldconfig runs from the package's trigger.\nexit 0\n")
    file(CHMOD ${cn_control}/${script} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${cn_control}/triggers ${cn_control}/postinst ${cn_control}/postrm)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Network module of an online game client (shared library)
 The game-server connection, the account login, proxies, the protocol codec,
 the package file system, the client log and the shared-memory bridge.")
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libclientnetwork-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  # cn_add_protocol, the CMake package's way to build a game's protocol,
  # runs the tools.
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${cn_lib_package} (= ${cn_deb_version}), clientnetwork-tools (= ${cn_deb_version})")
  set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "cmake (>= 3.20), pkg-config, g++")
  set(CPACK_DEBIAN_DEV_DESCRIPTION "Network module of an online game client (development files)
 Headers, the CMake package with cn_add_protocol, the pkg-config file,
 base.xml (the connection's own messages), the docs and an example game.")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME clientnetwork-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Network module of an online game client (tools)
 cn-protoc (the schema compiler), cn-pack (package archives), cn-refserver
 (the reference game and account server), cn-bridge-end (the other end of
 the shared-memory bridge) and cn-relay (a relay that spoils connections
 on purpose, for tests).")
  if(TARGET _clientnetwork)
    # The extension is built for one Python (the build's): the package holds
    # for that release of python3 alone.
    set(cn_py_version ${CN_PYTHON_VERSION})
    string(REPLACE "." ";" cn_py_parts "${cn_py_version}")
    list(GET cn_py_parts 0 cn_py_major)
    list(GET cn_py_parts 1 cn_py_minor)
    math(EXPR cn_py_next "${cn_py_minor} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-clientnetwork)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
        "${cn_lib_package} (= ${cn_deb_version}), python3 (>= ${cn_py_version}), python3 (<< ${cn_py_major}.${cn_py_next})")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-gevent, python3-locust")
    set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Network module of an online game client (Python package)
 clientnetwork: bots for the game's servers over the real module, the
 connection, the login and the codec from Python, and Locust users.")
  endif()
endif()
include(CPack)
