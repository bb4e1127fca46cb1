# System libraries the subsystems need (on this system).
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
set(CN_SYSTEM_LIBS Threads::Threads ZLIB::ZLIB CURL::libcurl ${CMAKE_DL_LIBS} rt)
target_link_libraries(cn_platform PUBLIC Threads::Threads CURL::libcurl ${CMAKE_DL_LIBS} rt)
target_link_libraries(cn_kernel PUBLIC ZLIB::ZLIB)
