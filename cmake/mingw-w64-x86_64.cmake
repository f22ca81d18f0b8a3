# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix thread
# model: std::thread and std::mutex need it). Libraries are looked up in the
# MinGW sysroot and in the prefix the scripts under scripts/windows fill.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(XHTMLPREP_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${XHTMLPREP_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${XHTMLPREP_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${XHTMLPREP_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${XHTMLPREP_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${XHTMLPREP_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# The prefix is passed on the command line (-DXHTMLPREP_MINGW_PREFIX=...);
# try_compile projects get it through the environment.
if(XHTMLPREP_MINGW_PREFIX)
  set(ENV{XHTMLPREP_MINGW_PREFIX} "${XHTMLPREP_MINGW_PREFIX}")
else()
  set(XHTMLPREP_MINGW_PREFIX "$ENV{XHTMLPREP_MINGW_PREFIX}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES XHTMLPREP_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${XHTMLPREP_MINGW_TRIPLET} ${XHTMLPREP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the Windows libraries only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${XHTMLPREP_MINGW_PREFIX}/lib/pkgconfig:${XHTMLPREP_MINGW_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
