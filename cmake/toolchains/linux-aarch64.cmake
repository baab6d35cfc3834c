# 64-bit ARM Linux (Raspberry Pi 3, 4, 5 and Zero 2 with a 64-bit system),
# with Debian's g++-aarch64-linux-gnu:
#
#   cmake -S . -B build-aarch64 --toolchain cmake/toolchains/linux-aarch64.cmake
#
# The native build makes it as build/linux-aarch64/dvxku (CMakeLists.txt).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(DVXKU_LINUX_TRIPLE aarch64-linux-gnu)
set(DVXKU_LINUX_FLAGS "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
