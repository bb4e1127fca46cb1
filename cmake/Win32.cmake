# The 32-bit Windows cross build (cmake/toolchain-mingw-i686.cmake): how its
# programs run on this machine, and the pieces of the build that differ.

# Programs of this build run under Wine, through a script that sets up the
# prefix and the quiet environment (CTest and test discovery use it).
set(CN_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix of the Windows tests")
configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.in ${PROJECT_BINARY_DIR}/wine-run
  @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)
# Tests are listed when CTest runs, not at build time: the build needs no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# GoogleTest has no Windows package: build Debian's sources with this
# toolchain, and let find_package(GTest) find these targets.
set(CN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
if(CN_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${CN_GTEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  file(WRITE ${PROJECT_BINARY_DIR}/gtest-config/GTestConfig.cmake
    "# The GoogleTest targets of this build (added from its sources).\n"
    "set(GTest_FOUND TRUE)\n")
  set(GTest_DIR ${PROJECT_BINARY_DIR}/gtest-config CACHE PATH "" FORCE)
endif()

# The tools that are part of the Windows product or its tests (the
# description compiler and the reference server join them below, with their
# XML parser); the tests that need a reference server as a peer still use the
# Linux build's (CN_HOST_BINARY_DIR).
# Without a Windows demo and description compiler, the tests that run them
# (demo_session_test, tools_cli_test, readme_guide_test) are not built here;
# the cipher, MD5 and random-source comparisons with reference libraries
# (crypto_test) are left out in tests/unit/crypto/CMakeLists.txt, and the
# fixed vectors of crypto_vectors_test run instead.
set(CN_WIN32_TOOLS bridge-end pack)

# Test support: the socket library's start, linked into every test program
# (the Windows side of the rest of the test support is tests/support/win32/).
set(CN_WIN32_TEST_SOURCES ${PROJECT_SOURCE_DIR}/tests/support/win32/winsock_for_tests.cpp)

# Test programs left out of the Windows build, and why:
set(CN_WIN32_EXCLUDED_TESTS
  # Test the reference server in-process (the Windows cn-refserver.exe is
  # tested as a program, by tests/win32/tools_test.sh).
  refserver_framing_script_test refserver_in_process_test refserver_server_test refserver_clients_test
  refserver_body_codec_test
  # Tests the Linux reference server's account check (its library, in-process).
  login_account_check_test
  # Drive the Linux tools by their paths, with Linux proxies: cn-demo.exe's
  # whole session under Wine is tests/integration/win32/demo_test.sh.
  demo_session_test tools_cli_test readme_guide_test
  # Searches core dumps of the Linux server and demo, taken with gdb.
  secrets_core_test
)

# The Linux reference server as a peer of the Windows tests: built in a Linux
# build of this tree (CN_HOST_BINARY_DIR) and linked where the tests look for
# it in this build. The other Linux tools are built there too, for the
# comparison with the Windows ones (tests/integration/win32). Without a Linux build, the tests that need it are left out.
set(CN_HOST_BINARY_DIR "" CACHE PATH "A Linux build of this tree, for the Linux-side peers")
if(CN_HOST_BINARY_DIR)
  add_custom_target(cn_host_refserver
    COMMAND ${CMAKE_COMMAND} --build ${CN_HOST_BINARY_DIR} --target cn-refserver cn-protoc cn-pack cn-bridge-end cn-demo cn-relay
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/tools/refserver
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${CN_HOST_BINARY_DIR}/tools/refserver/cn-refserver
            ${PROJECT_BINARY_DIR}/tools/refserver/cn-refserver
    COMMENT "Linux reference server (peer of the Windows tests)" VERBATIM)
else()
  add_custom_target(cn_host_refserver)
  list(APPEND CN_WIN32_EXCLUDED_TESTS net_refserver_test net_diagnosis_test login_service_test login_failure_test)
endif()

# Single test cases left out on Windows (disabled, so CTest lists them):
set(CN_WIN32_DISABLED_CASES
  # Wine ends an aborted socket's stream in order (the peer reads 0), where
  # Windows resets it; the case holds on Windows itself and on Linux.
  Conformance.AnAbortedSocketResetsItsPeerWhereACloseEndsItsStream
  # Looks for the objects' files in /dev/shm, where POSIX keeps them.
  DummyInit.OpenEndHoldsTheFourNamedObjectsOfTheirSizesAndCloseRemovesThem
  # Windows gives a section's size in whole pages: 100 and 4096 bytes are one
  # size there (a view of the asked size still never passes the object's end).
  SharedMemoryTest.ExistingObjectOfAnotherSizeIsRefused
  # Expects the no-cache request headers that the libcurl side adds for a
  # reload; WinINet's reload flag bypasses the local cache and sends none.
  OpenHttpUrlTest.SendsTheUserAgentAndAsksForAFreshCopy
  # Runs the build machine's g++ on the compiler's header through the C
  # library's system(), which is Windows' command shell here.
  Protoc.HeaderLayoutHoldsInARealCompiler
  # Also look in /dev/shm for the bridge's objects.
  BridgeTest.AfterBothCloseTheNextInitStartsFresh
  # Gives cn-bridge-end a 49,152-byte body as hex on its command line: twice
  # the longest command line Windows takes (32,767 characters).
  BridgeTest.GameReceivesWaitingPackagesInOrderAndTakesTheGameKey
  # Feeds cn-bridge-end's standard input through the Linux shell, which
  # cannot start a Windows program.
  BridgeTest.ToolSendsPackagesReadFromStandardInput
  # Late in the whole Wine run, squid started by this test listened but took
  # no connection from the Windows side within 15 s (two runs in three; the
  # test alone, or with its neighbours, always passes; the cause is not
  # found). The same HTTP 407 case runs in the Linux build; the Squid.* tests
  # cover the tunnel under Wine.
  ConnectFailure.AnHttpProxyRefusalNamesItsStatus
  # Closes its peer's end only once the client's system has acknowledged
  # every byte, which Windows gives no count of; and a reset there drops the
  # bytes the system held unread, which Linux keeps readable.
  Connection.AFailedWriteStillReadsTheServersLastPackages
  # For the same two reasons: the reset case's bytes are not all there to read.
  Connection.AnEndMetByRecvMsgsOwnReadFollowsTheSameRules
  # Under Wine the working set that the case reads grew 1,332 KB over the
  # 100,000 echoes (Linux: under 512 KB, the ring's pages included); the
  # pages were not traced to their owner, which may be Wine's own socket
  # layer. The ring's reuse of its front is the same code on both systems.
  RefServer.ResidentMemoryFollowsTheTrafficOverAHundredThousandMessages
)

# The description compiler's library (used by the codec and connection
# tests): its XML parser tinyxml2 is built from Debian's source package
# (CN_TINYXML2_SOURCE, fetched by scripts/win32.sh), and nlohmann/json is
# header-only C++ taken from the build machine's package.
set(CN_TINYXML2_SOURCE "" CACHE PATH "tinyxml2's sources, for the description compiler")
set(CN_NLOHMANN_INCLUDE /usr/include CACHE PATH "Where nlohmann/json.hpp is")
if(CN_TINYXML2_SOURCE AND EXISTS ${CN_TINYXML2_SOURCE}/tinyxml2.cpp
   AND EXISTS ${CN_NLOHMANN_INCLUDE}/nlohmann/json.hpp)
  add_library(cn_tinyxml2 STATIC ${CN_TINYXML2_SOURCE}/tinyxml2.cpp)
  target_include_directories(cn_tinyxml2 SYSTEM PUBLIC ${CN_TINYXML2_SOURCE})
  add_library(tinyxml2::tinyxml2 ALIAS cn_tinyxml2)
  # Only nlohmann/ of the build machine's headers is seen by this compiler.
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/host-headers)
  file(CREATE_LINK ${CN_NLOHMANN_INCLUDE}/nlohmann ${PROJECT_BINARY_DIR}/host-headers/nlohmann SYMBOLIC)
  add_library(cn_nlohmann_json INTERFACE)
  target_include_directories(cn_nlohmann_json SYSTEM INTERFACE ${PROJECT_BINARY_DIR}/host-headers)
  add_library(nlohmann_json::nlohmann_json ALIAS cn_nlohmann_json)
  file(WRITE ${PROJECT_BINARY_DIR}/nlohmann-config/nlohmann_jsonConfig.cmake
    "# The header-only nlohmann_json target of this build.\n"
    "set(nlohmann_json_FOUND TRUE)\n")
  set(nlohmann_json_DIR ${PROJECT_BINARY_DIR}/nlohmann-config CACHE PATH "" FORCE)
  # With the description compiler, the reference server too (cn-refserver.exe).
  list(APPEND CN_WIN32_TOOLS protoc refserver demo)
endif()

# The relay's HTTP API: cpp-httplib's single header from Debian's source
# package (CN_CPP_HTTPLIB_SOURCE, fetched by scripts/win32.sh), used
# header-only on Windows sockets; with it and nlohmann/json, cn-relay.exe.
set(CN_CPP_HTTPLIB_SOURCE "" CACHE PATH "cpp-httplib's sources (its single httplib.h), for the relay")
if(CN_CPP_HTTPLIB_SOURCE AND EXISTS ${CN_CPP_HTTPLIB_SOURCE}/httplib.h AND TARGET nlohmann_json::nlohmann_json)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/httplib-headers)
  file(CREATE_LINK ${CN_CPP_HTTPLIB_SOURCE}/httplib.h ${PROJECT_BINARY_DIR}/httplib-headers/httplib.h SYMBOLIC)
  add_library(cn_cpp_httplib INTERFACE)
  target_include_directories(cn_cpp_httplib SYSTEM INTERFACE ${PROJECT_BINARY_DIR}/httplib-headers)
  target_link_libraries(cn_cpp_httplib INTERFACE ws2_32)
  list(APPEND CN_WIN32_TOOLS relay)
endif()
