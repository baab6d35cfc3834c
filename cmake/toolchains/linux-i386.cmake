# 32-bit x86 Linux (i686, the processors of Debian's i386 port: a Pentium
# Pro or later, SSE not needed), with Debian's g++-i686-linux-gnu:
#
#   cmake -S . -B build-i386 --toolchain cmake/toolchains/linux-i386.cmake
#
# The native build makes it as build/linux-i386/dvxku (cmake/linux.cmake).
# It is always built with DVXKU_SOFT_FLOAT: on the x87 a float is held with more precision
# than its type has, so the sums and the rounding of the user count could
# come out differently from every other build's; the software arithmetic is
# DVXKU.COM's, exact on any processor and checked by the end-to-end cases
# on every native build.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(DVXKU_LINUX_TRIPLE i686-linux-gnu)
set(DVXKU_LINUX_FLAGS "")
set(DVXKU_SOFT_FLOAT ON)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
