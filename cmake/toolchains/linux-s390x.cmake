# IBM Z Linux, big-endian: the build that shows the tool's bytes do not
# depend on the processor's byte order. Not shipped. With Debian's
# g++-s390x-linux-gnu:
#
#   cmake -S . -B build-s390x --toolchain cmake/toolchains/linux-s390x.cmake
#
# The native build makes it as build/linux-s390x/dvxku (CMakeLists.txt).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(DVXKU_LINUX_TRIPLE s390x-linux-gnu)
set(DVXKU_LINUX_FLAGS "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
