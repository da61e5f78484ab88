# Cross-compiles for Windows x86-64 with Debian's MinGW-w64 toolchain
# (g++-mingw-w64-x86-64-posix: the POSIX thread model, which std::thread needs).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUELARA_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QUELARA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUELARA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUELARA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QUELARA_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${QUELARA_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")

# Libraries and headers come from the MinGW sysroot and from any extra prefix
# given in CMAKE_PREFIX_PATH (the locally built image libraries); programs run
# on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QUELARA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static image libraries built for MinGW by scripts/build-windows. The
# compiler checks read this file again in the same process, so they get the
# prefix too (otherwise they would reset the environment below).
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUELARA_WINDOWS_DEPS_PREFIX)
if(QUELARA_WINDOWS_DEPS_PREFIX)
    list(APPEND CMAKE_FIND_ROOT_PATH "${QUELARA_WINDOWS_DEPS_PREFIX}")
endif()

# pkg-config reads only the Windows libraries' .pc files, never the build
# machine's.
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR} "/usr/${QUELARA_MINGW_TRIPLE}/lib/pkgconfig")
if(QUELARA_WINDOWS_DEPS_PREFIX)
    set(ENV{PKG_CONFIG_LIBDIR} "${QUELARA_WINDOWS_DEPS_PREFIX}/lib/pkgconfig:$ENV{PKG_CONFIG_LIBDIR}")
endif()
