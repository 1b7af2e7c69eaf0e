# Cross-building for 64-bit Windows with Debian's MinGW-w64 (the "posix"
# thread model, for std::thread and std::mutex), as scripts/build-windows.sh
# does:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/DrvvztMingw64Toolchain.cmake
# Programs are linked statically, so that a .exe needs no MinGW DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(drvvzt_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${drvvzt_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${drvvzt_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${drvvzt_mingw}-windres)

# Headers and libraries of the target only from its own root (and from
# prefixes named in CMAKE_PREFIX_PATH, such as the googletest built for it);
# programs run at build time are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${drvvzt_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Windows 7 is the oldest system the calls used need (CancelIoEx,
# GetTickCount64, SystemTimeToTzSpecificLocalTimeEx).
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
