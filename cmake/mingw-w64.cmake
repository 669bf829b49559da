# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix-threads flavour, whose C++
# runtime has std::thread and std::mutex). Used by scripts/windows.sh:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HM_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${HM_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test binaries run under Wine (ctest prefixes every test command with this).
find_program(HM_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(HM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HM_WINE})
endif()
