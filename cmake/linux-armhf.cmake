# Cross-building for 32-bit ARM with hardware floating point (ARMv7-A), little-endian Linux with Debian's cross compiler
# (packages g++-arm-linux-gnueabihf and gcc-arm-linux-gnueabihf):
#
#   cmake -S . -B build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/linux-armhf.cmake
#
# ctest runs the test programs under qemu-arm-static (package qemu-user-static)
# when it is installed.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TB1S_TRIPLE arm-linux-gnueabihf)
set(TB1S_QEMU_NAME qemu-arm)
# GCC notes on every std::map of 64-bit keys that its ARM argument passing
# changed in GCC 7.1; nothing here crosses that boundary.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
