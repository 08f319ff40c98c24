# Cross build for 32-bit Windows with Debian's mingw-w64 i686 compilers:
#   cmake -S . -B build-win -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
# Produces mswreader.dll, qzolefio.dll and mswconv.exe, which need nothing
# beside them but the system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(MSW_MINGW_TRIPLE i686-w64-mingw32)

# The posix thread model gives the host std::thread with gcc 12; its
# winpthread is linked in statically below like the rest of the runtime.
# Pinned by name so the system's alternative setting does not matter.
find_program(MSW_MINGW_CC NAMES ${MSW_MINGW_TRIPLE}-gcc-posix
                                ${MSW_MINGW_TRIPLE}-gcc REQUIRED)
find_program(MSW_MINGW_CXX NAMES ${MSW_MINGW_TRIPLE}-g++-posix
                                 ${MSW_MINGW_TRIPLE}-g++ REQUIRED)
set(CMAKE_C_COMPILER ${MSW_MINGW_CC})
set(CMAKE_CXX_COMPILER ${MSW_MINGW_CXX})
set(CMAKE_RC_COMPILER ${MSW_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MSW_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A host loads the DLLs from a bare folder: the C++, GCC and thread runtimes
# go inside each binary, leaving only system DLLs to import.
set(MSW_MINGW_STATIC_RUNTIME "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${MSW_MINGW_STATIC_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${MSW_MINGW_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${MSW_MINGW_STATIC_RUNTIME}")


# zlib from libz-mingw-w64-dev, linked in like the runtimes: the static
# archive, not the import library of a zlib DLL.
set(ZLIB_USE_STATIC_LIBS ON)
