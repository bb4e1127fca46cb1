# Cross build for 32-bit Windows with mingw-w64 (i686, the posix thread model:
# the win32 thread model has no std::thread).
#
#   cmake -S . -B build/win32 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
#
# Everything is linked statically (the C and C++ runtimes, winpthreads, zlib),
# so ClientNetwork.dll and the test programs need only the system's own DLLs.
# Programs built here run on this machine through Wine (the emulator below).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(CN_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${CN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${CN_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${CN_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${CN_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${CN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib as the static archive, not its import library (which would need
# zlib1.dll at run time).
set(ZLIB_USE_STATIC_LIBS ON)
set(ZLIB_LIBRARY /usr/${CN_MINGW_TRIPLE}/lib/libz.a CACHE FILEPATH "")
set(ZLIB_INCLUDE_DIR /usr/${CN_MINGW_TRIPLE}/include CACHE PATH "")

# Static runtimes everywhere: i686 uses dwarf2 unwinding, whose shared runtime
# would otherwise be libgcc_s_dw2-1.dll (and libstdc++-6.dll, libwinpthread-1.dll).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Wine runs the programs built here: CTest and test discovery go through a
# small script that sets up a private, quiet prefix (see cmake/Win32.cmake).
set(CN_WINE_EMULATOR_WANTED ON)

# pkg-config must not hand out the build machine's libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${CN_MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
