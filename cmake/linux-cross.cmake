# Shared part of the Linux cross toolchain files (linux-aarch64.cmake,
# linux-armhf.cmake, linux-mips.cmake): Debian's cross compilers for the GNU
# triple TB1S_TRIPLE, its libraries under /usr/TRIPLE, and ctest running the
# programs under qemu-user with that folder as the root of the target's
# dynamic loader and libraries.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_C_COMPILER NAMES ${TB1S_TRIPLE}-gcc ${TB1S_TRIPLE}-gcc-12 REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TB1S_TRIPLE}-g++ ${TB1S_TRIPLE}-g++-12 REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${TB1S_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TB1S_QEMU NAMES ${TB1S_QEMU_NAME}-static ${TB1S_QEMU_NAME} NO_CMAKE_FIND_ROOT_PATH)
if(TB1S_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TB1S_QEMU} -L /usr/${TB1S_TRIPLE})
endif()
