# Cross-building for 32-bit MIPS (o32), big-endian Linux with Debian's cross compiler
# (packages g++-mips-linux-gnu and gcc-mips-linux-gnu):
#
#   cmake -S . -B build-mips -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/linux-mips.cmake
#
# ctest runs the test programs under qemu-mips-static (package qemu-user-static)
# when it is installed.
set(CMAKE_SYSTEM_PROCESSOR mips)
set(TB1S_TRIPLE mips-linux-gnu)
set(TB1S_QEMU_NAME qemu-mips)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
