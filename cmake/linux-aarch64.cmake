# Cross-building for 64-bit ARM (ARMv8-A), little-endian Linux with Debian's cross compiler
# (packages g++-aarch64-linux-gnu and gcc-aarch64-linux-gnu):
#
#   cmake -S . -B build-aarch64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/linux-aarch64.cmake
#
# ctest runs the test programs under qemu-aarch64-static (package qemu-user-static)
# when it is installed.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TB1S_TRIPLE aarch64-linux-gnu)
set(TB1S_QEMU_NAME qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
