# System libraries the subsystems need (on this system).
if(WIN32)
  # Windows: the system's own DLLs only. zlib is the static archive (the
  # toolchain file names it), the runtimes are linked statically.
  find_package(ZLIB REQUIRED)
  set(CN_WIN32_SYSTEM_LIBS ws2_32 winmm wininet user32 bcrypt)
  set(CN_SYSTEM_LIBS ZLIB::ZLIB ${CN_WIN32_SYSTEM_LIBS})
  target_link_libraries(cn_platform PUBLIC ${CN_WIN32_SYSTEM_LIBS})
  target_link_libraries(cn_kernel PUBLIC ZLIB::ZLIB)
  return()
endif()
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
set(CN_SYSTEM_LIBS Threads::Threads ZLIB::ZLIB CURL::libcurl ${CMAKE_DL_LIBS} rt)
target_link_libraries(cn_platform PUBLIC Threads::Threads CURL::libcurl ${CMAKE_DL_LIBS} rt)
target_link_libraries(cn_kernel PUBLIC ZLIB::ZLIB)
