# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 toolchain, posix thread model
# (g++-mingw-w64-x86-64-posix), so that std::thread and friends work. Programs link the C and
# C++ runtimes and winpthread statically and import nothing but system DLLs.
#
# Libraries are looked for in MinGW's own root (/usr/x86_64-w64-mingw32: zlib from
# libz-mingw-w64-dev) and in every finished folder of the cache of cross-built dependencies
# that scripts/build-windows.sh fills (the CMake variable or the environment variable
# ORVIK_WINDOWS_DEPS, default build/windows-deps), never
# among the Linux libraries of the build machine.
#
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVIK_MINGW_TRIPLET x86_64-w64-mingw32)
# The -posix names select the thread model directly, whatever the system alternative says.
set(CMAKE_C_COMPILER ${ORVIK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVIK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVIK_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${ORVIK_MINGW_TRIPLET}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${ORVIK_MINGW_TRIPLET}-ranlib CACHE FILEPATH "Archive indexer")
set(CMAKE_OBJDUMP ${ORVIK_MINGW_TRIPLET}-objdump CACHE FILEPATH "Object file dumper")
set(CMAKE_STRIP ${ORVIK_MINGW_TRIPLET}-strip CACHE FILEPATH "Symbol stripper")

# Static runtimes: libgcc, libstdc++ and winpthread end up inside each executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
# A release executable carries no symbols (the static libraries' debug sections included).
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
# libz-mingw-w64-dev ships both libz.a and the import library of zlib1.dll: take the archive.
# (-static already makes the linker choose archives for -l options.)
set(ZLIB_USE_STATIC_LIBS ON)

# The cache of cross-built dependencies: one folder per source package and version, complete
# when it holds the stamp file ".complete".
if(NOT DEFINED ORVIK_WINDOWS_DEPS AND DEFINED ENV{ORVIK_WINDOWS_DEPS} AND NOT "$ENV{ORVIK_WINDOWS_DEPS}" STREQUAL "")
  set(ORVIK_WINDOWS_DEPS "$ENV{ORVIK_WINDOWS_DEPS}")
endif()
if(NOT DEFINED ORVIK_WINDOWS_DEPS)
  get_filename_component(ORVIK_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps" ABSOLUTE)
endif()
set(ORVIK_WINDOWS_DEPS "${ORVIK_WINDOWS_DEPS}" CACHE PATH "Cache of the cross-built Windows dependencies")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVIK_WINDOWS_DEPS)

set(ORVIK_WINDOWS_PREFIXES "")
file(GLOB _orvik_entries LIST_DIRECTORIES true "${ORVIK_WINDOWS_DEPS}/*")
foreach(_orvik_entry IN LISTS _orvik_entries)
  if(EXISTS "${_orvik_entry}/.complete")
    list(APPEND ORVIK_WINDOWS_PREFIXES "${_orvik_entry}")
  endif()
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${ORVIK_MINGW_TRIPLET} ${ORVIK_WINDOWS_PREFIXES})
set(CMAKE_PREFIX_PATH ${ORVIK_WINDOWS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the cross-built .pc files only, never the build machine's.
set(_orvik_pc_dirs /usr/${ORVIK_MINGW_TRIPLET}/lib/pkgconfig)
foreach(_orvik_prefix IN LISTS ORVIK_WINDOWS_PREFIXES)
  list(APPEND _orvik_pc_dirs "${_orvik_prefix}/lib/pkgconfig" "${_orvik_prefix}/share/pkgconfig")
endforeach()
string(REPLACE ";" ":" _orvik_pc_dirs "${_orvik_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_orvik_pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
